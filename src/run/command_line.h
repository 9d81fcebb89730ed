// The command line and the file set-up: options, names, the JPEG file opened and the Q0 file
// created.
#pragma once

#include <string>
#include <vector>

struct DecoderState;

// Reads the command line into the record and opens the files: the report's language, the
// banner, the options, the JPEG file and the Q0 file. Ends the run (the usage, a bad parameter,
// a file that cannot be opened or would be replaced) where it must.
void set_up_run(DecoderState& state, const std::vector<std::string>& arguments);
// Closes whatever is open; false when the Q0 file had a write error or did not close.
bool close_files(DecoderState& state);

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
