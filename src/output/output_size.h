// The output size of each mode and the FAL header beside the Q0 file.
#pragma once

#include <string>

struct DecoderState;

struct OutputSize {
    long width;   // computed width w (before the 640 limit)
    long height;  // computed height h
    int scale;    // modes 5 and 6: s in 128ths; 0 otherwise
    int mode;     // the mode after the fallback of 5 and 6
};

// The size of a W x H picture in a mode, in 32-bit arithmetic.
OutputSize compute_output_size(int mode, long width, long height);

// Settles the current image's output and reports a reduced size.
OutputSize prepare_output(DecoderState& state);
// Writes the FAL file, base_name.fal, for a picture of that size (the stacked height in -y).
void write_fal_file(DecoderState& state, long width, long height);

// Whether `name` is, by a link or as it stands, the JPEG file or another file this run writes:
// the Q0 file, the FAL file or the palette file it made (`name` itself aside). Files are
// compared by identity, so only those that exist count.
bool is_another_file_of_the_run(const DecoderState& state, const std::string& name);

// The three lines of a FAL file, with LF line ends (the file layer writes CR LF).
std::string fal_text(long width, long height);
