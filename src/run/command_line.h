// The command line, the file names and the whole run from set-up to the closing of the files.
#pragma once

#include <string>
#include <vector>

// Runs one conversion as the program does, returning its exit status. Usable in-process:
// every fault ends here, with the files closed.
// plain_paths takes the plain twin of every fast path, for tests that compare the two.
int run_tembro(const std::vector<std::string>& arguments, bool plain_paths = false);

// Position of the extension's dot in the name, or npos: ':', '\' and '/' start a new component.
std::size_t find_extension(const std::string& name);

// Reads an option value as "%d" into a 16-bit word would. Returns false for "no value" (empty
// or blanks only); leaves value unchanged when the text does not begin with a number.
bool read_option_value(const char* text, int& value);
