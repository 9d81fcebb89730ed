// The one static record that holds the whole working state of a conversion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// One frame component (ITU-T T.81, B.2.2).
struct ComponentSpec {
    int component_id;          // identifier C, 0 to 255
    int h_factor;              // horizontal sampling factor H, 1 to 4
    int v_factor;              // vertical sampling factor V, 1 to 4
    int quant_table;           // number of its QuantTable, 0 to 3
    std::int16_t dc_predictor; // DC predictor; reset by restarts and between images
};

// One scan component (T.81, B.2.3).
struct ScanComponent {
    int component_id;  // identifier named by the scan
    int dc_table;      // DC HuffmanTable number, 0 or 1
    int ac_table;      // AC HuffmanTable number, 0 or 1
    int frame_index;   // position of that identifier in frame_components
};

// A canonical Huffman table (T.81, Annex C) ready for decoding.
struct HuffmanTable {
    int defined;                    // 0 until a DHT segment defines it, -1 afterwards
    int ready;                      // 0 until the fields below are built from the counts and symbols
    int shortest_minus_one;         // length of the shortest code minus one
    int shortest_length;            // length of the shortest code, 16 for a table without codes
    std::uint16_t code_counts[16];  // codes of each length 1 to 16, as read
    std::uint32_t first_code[16];   // value of the first code of each length
    std::uint32_t end_code[16];     // one past the last code of each length (32 bits: 0x10000 fits)
    std::uint16_t value_offset[16]; // index in symbols of the first code of each length
    std::uint8_t lookup[1024];      // symbol by code value, for code values below 1,024
    std::uint8_t symbols[256];      // symbols in code order (16 used by a DC table)
    // Decoding shortcut: by the next fast_bits bits, (code length << 8) | symbol; 0 for
    // prefixes that no code of up to fast_bits bits matches.
    std::uint16_t fast[1 << 11];
    // Where a code and its extra bits fit in fast_bits bits, the coefficient itself in the low
    // 32 bits: value << 16 | advance << 8 | bits used, 0 where they do not fit. The advance is
    // the zero run (15 for a run of 16, whose value 0 lands on a zero), 64 for an end of block,
    // and 0 in a DC table, which has entries only for categories 0 to 15. In an AC table the
    // high 32 bits hold, the same way, the coefficient that follows where it fits in the rest
    // of the fast_bits bits, or 0 (no bits, no advance: a zero written where one stands).
    std::uint64_t fast_ac[1 << 11];
    // AC tables, for reading past coefficients: the run of whole codes with their extra bits
    // that the next fast_bits bits hold, up to and with an end of block: bits used | (positions
    // advanced, plus 1 for an end of block) << 8 | (1 if it ends with one) << 16; 0 for none.
    std::uint32_t skip[1 << 11];
};
constexpr int fast_bits = 11;

// A quantization table (T.81, B.2.4.1), values times 16 in zigzag order.
struct QuantTable {
    int defined;             // 0 until a DQT segment defines it, -1 afterwards
    std::int16_t values[64]; // entry k belongs to zigzag position k; low 16 bits of value x 16
};

// One MCU: 4 component slots x 4 horizontal x 4 vertical block positions x 64 values.
struct CoefficientBuffer {
    alignas(32) std::int16_t block[4][4][4][64];  // [slot][h][v][8 * row + column]
};

// Per-column sums of the 640-wide modes: red, green, blue (grey uses red alone).
struct ColumnSum {
    int red, green, blue;
};

constexpr int input_block_size = 16384;
constexpr int segment_buffer_size = 4096;
// Pixels gathered before one write, which goes straight to the file: large enough that the
// system calls cost little, small enough to stay in the cache.
constexpr int staging_pixels = 16384;
constexpr int max_output_width = 640;

struct DecoderState {
    // Geometry of the current picture.
    int image_width;      // X, 1 to 32,767 (frame header)
    int image_height;     // Y, 1 to 32,767 (frame header; a DNL segment)
    int output_width;     // output width, limited to 640 (prepare_output)
    int output_height;    // output height of the current image (prepare_output)
    int scale_x;          // modes 5 and 6: share of an output pixel per source pixel, in 128ths
    int scale_y;          // the same vertically
    int row_coverage;     // modes 5 and 6: coverage of the output row being summed, in 128ths
    int multi_image;      // option -y: 0 off, -1 on
    long stacked_height;  // sum of the output heights of earlier images (image loop)
    int component_count;  // Nf, 0 to 4 (frame header)
    int Hmax;             // largest horizontal sampling factor of the frame
    int Vmax;             // largest vertical sampling factor of the frame
    unsigned restart_interval;  // MCUs per restart interval, 0 for none (DRI)
    long restart_countdown;     // MCUs left before the next restart marker (DRI, bit reader)
    std::uint64_t bit_buffer;   // entropy-coded bits fetched, in its lowest bit_count bits
    int bit_count;              // number of valid bits in bit_buffer
    int input_handle;           // the open JPEG file (set-up)
    long input_left;            // unread bytes in input_buffer
    const std::uint8_t* input_next;  // next unread byte of input_buffer
    std::FILE* q0_file;         // the open Q0 file (set-up)
    int PaletteOutput;          // option -f: 0, 1 or 2
    int OutputMode;             // option -m: 0, 1, 2, 5, 6 or 8, as requested
    int info_level;             // option -i: detail of the console report

    // Settled per image and per scan.
    int image_mode;              // OutputMode after the fallback of modes 5 and 6 for this image
    bool reading_frame_tables;   // between a frame header and its scan header (DNL test)
    bool image_reached_output;   // the current image has had its output size computed
    int first_output_width;      // computed width of the first image that reached output, or -1
    int scan_count;              // Ns of the current scan
    int mcu_slots;               // component slots in an MCU of the current scan
    int mcu_h[4];                // blocks across of each slot in an MCU of the current scan
    int mcu_v[4];                // blocks down of each slot
    int mcu_hmax;                // largest factors of the current scan's MCU
    int mcu_vmax;
    int pixel_h[3];              // factors of frame components 0 to 2 as the converters see them
    int pixel_v[3];
    int line_length;             // bytes in one plane line: the width rounded up to whole MCUs
    bool plain_paths;            // tests: take the plain twin of every fast path (same results)

    ComponentSpec frame_components[4];  // the frame's components in frame order
    ScanComponent scan_components[4];   // the scan's components in scan order
    QuantTable quant_tables[4];
    HuffmanTable dc_tables[2];
    HuffmanTable ac_tables[2];
    CoefficientBuffer coefficients;
    std::uint8_t* line_start[3][32];      // start of each line of the three planes
    std::string base_name;                // base of the FAL and palette file names
    std::uint8_t segment_buffer[segment_buffer_size];  // body of the segment read last
    ColumnSum column_sums[max_output_width];
    std::uint8_t reduced_line[(max_output_width + 1) * 3];  // one horizontally reduced line
    std::uint8_t output_row[max_output_width * 3];          // one row of the 640 modes
    alignas(32) std::uint8_t input_buffer[input_block_size];  // the block of the JPEG file
    alignas(32) std::uint8_t staging_buffer[staging_pixels * 3];  // pixels on their way out
};

extern DecoderState state;

// Zeroes the whole record, then sets the defaults: mode 0, info level 1.
void clear_state();
