// The command line, the file names and the whole run from set-up to the closing of the files.
#pragma once

#include <string>
#include <vector>

#include "state/kernels.h"

// Runs one conversion as the program does, returning its exit status. Usable in-process:
// every fault ends here, with the files closed.
// `kernels` picks a set of the kernel table in place of the fastest, and `threads` a number of
// threads in place of thread_count_wanted(), for tests that compare them.
int run_tembro(const std::vector<std::string>& arguments, const Kernels* kernels = nullptr, int threads = 0,
               int chunk_bytes = 0);

// Position of the extension's dot in the name, or npos: ':', '\' and '/' start a new component.
std::size_t find_extension(const std::string& name);

// The names of a run: the JPEG file (".jpg" added to a name without extension), the Q0 file, and
// the base of the FAL and palette names: from the one name, or from the output name when there
// are two (taken as it is when it has an extension, else with ".q0").
struct FileNames {
    std::string jpeg, q0, base;
};
FileNames derive_file_names(const std::string& jpeg_argument, const std::string& output_name, bool two_names);

// Reads an option value as "%d" into a 16-bit word would. Returns false for "no value" (empty
// or blanks only); leaves value unchanged when the text does not begin with a number.
bool read_option_value(const char* text, int& value);
