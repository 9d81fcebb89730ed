// The record that holds the whole working state of one conversion. Each run has its own and
// hands it to the stages it calls; it includes nothing of the program but the table types and
// the files' owners.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "state/coding_tables.h"

struct Kernels;
class Console;
class WholePageWrites;
struct CoefficientStore;  // a progressive frame's coefficients (progressive scans)
struct FreeCoefficientStore {
    void operator()(CoefficientStore* store) const;
};
struct ReductionPlan;  // the 640 modes' weights for one width (scaled writers)
struct FreeReductionPlan {
    void operator()(ReductionPlan* p) const;
};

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

// One MCU: 4 component slots x 4 horizontal x 4 vertical block positions x 64 values.
struct CoefficientBuffer {
    alignas(32) std::int16_t block[4][4][4][64];  // [slot][h][v][8 * row + column]
};

// Where the lines of the three planes of one row of MCUs start (scan driver): line i of plane p
// at line_start[p][i]; 8 x Vmax lines are used, 32 at most.
struct PlaneLines {
    std::uint8_t* line_start[3][32];
};

// Per-column sums of the 640-wide modes: red, green, blue (grey uses red alone).
struct ColumnSum {
    int red, green, blue;
};

// How the run's scans were decoded, for the tests and programs that ask (run_tembro).
struct ThreadReport {
    int scans_on_workers = 0;  // decoded in chunks on worker threads
    int scans_taken_up = 0;    // of those, left to one thread part-way: damaged data, memory, or
                               // guessed decodings that seldom met
    int scans_with_writer = 0; // decoded on one thread, written on another
};

constexpr int input_block_size = 16384;

// A block of the JPEG file as the file layer gave it: its bytes, and the count read (0 at the end
// of the file, negative for a read error, whose block holds nothing).
struct InputBlock {
    std::unique_ptr<std::uint8_t[]> bytes;
    long length;
};
constexpr int segment_buffer_size = 4096;
// Pixels gathered before one write, which goes straight to the file: large enough that the
// system calls cost little beside the copying, small enough to stay in the second-level cache.
constexpr int staging_pixels = 65536;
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
    int progressive;      // option -p: 0 off (progressive frames refused), -1 on
    long stacked_height;  // sum of the output heights of earlier images (image loop)
    int component_count;  // Nf, 0 to 4 (frame header)
    int Hmax;             // largest horizontal sampling factor of the frame
    int Vmax;             // largest vertical sampling factor of the frame
    unsigned restart_interval;  // MCUs per restart interval, 0 for none (DRI)
    long restart_countdown;     // MCUs left before the next restart marker (DRI, bit reader)
    std::uint64_t bit_buffer;   // entropy-coded bits fetched, the next at the top (bit reader)
    int bit_count;              // number of valid bits at the top of bit_buffer
    InputFile input_handle;     // the open JPEG file (set-up)
    long input_left;            // unread bytes in input_buffer
    const std::uint8_t* input_next;  // next unread byte of input_buffer
    OutputFile q0_file;         // the open Q0 file (set-up)
    WholePageWrites* q0_pages;  // bytes of it that the thread writing it holds back, or nullptr
    Console* console;           // where the run reports (run_tembro)
    // The output stage's writer of the palette file -f asks for, given a palette of 16 or 256
    // colours that an APP9 segment holds (run_tembro).
    void (*write_palette)(DecoderState& state, const std::uint8_t* palette, int colours);
    int PaletteOutput;          // option -f: 0, 1 or 2
    int OutputMode;             // option -m: 0, 1, 2, 5, 6 or 8, as requested
    int info_level;             // option -i: detail of the console report

    // Settled per image and per scan.
    int image_mode;              // OutputMode after the fallback of modes 5 and 6 for this image
    bool reading_frame_tables;   // between a frame header and its scan header (DNL test)
    bool image_reached_output;   // the current image has had its output size computed
    int first_output_width;      // computed width of the first image that reached output, or -1
    int scan_count;              // Ns of the current scan
    // The current scan's MCU (scan driver). Hmax and Vmax above are the frame's; an interleaved
    // scan's MCU covers Hmax x Vmax blocks of the frame, a one-component scan's MCU is one block
    // (T.81, A.2), and the converters and writers work in these units. How many blocks each slot
    // holds is the block decoders' business (their slot tables).
    int mcu_slots;               // component slots in an MCU: 3, or 1
    int mcu_blocks_h;            // the MCU's width in blocks: Hmax, or 1
    int mcu_blocks_v;            // its height in blocks: Vmax, or 1
    int component_h[3];          // factors of frame components 0 to 2 measured against the MCU:
    int component_v[3];          // the frame's in an interleaved scan, 1 in a one-component one
    int line_length;             // bytes in one plane line: the width rounded up to whole MCUs
    int mcu_row_lines;           // picture lines one row of MCUs gives the writers: the scan
                                 // plan's vertical step, which a broken scan (a component named
                                 // twice) may make less than the MCU's 8 x mcu_blocks_v
    int threads;                 // threads a scan may use; 1 keeps everything on one; 0 until the
                                 // first scan chooses (run_tembro, run_scan)
    int chunk_bytes;             // entropy-coded bytes a worker takes at once; 0 for the default.
                                 // Tests set it small, which also lets small pictures use threads
    const Kernels* kernels;      // the twins this run's scans use: the fastest the processor runs
                                 // (run_tembro), or the set a test asks for
    ThreadReport thread_report;  // how its scans were decoded (scan drivers)

    ComponentSpec frame_components[4];  // the frame's components in frame order
    ScanComponent scan_components[4];   // the scan's components in scan order
    QuantTable quant_tables[4];
    HuffmanTable dc_tables[2];
    HuffmanTable ac_tables[2];
    CoefficientBuffer coefficients;
    PlaneLines planes;                    // the lines of the current scan's first plane set (driver)
    std::string base_name;                // base of the FAL and palette file names
    std::string palette_name;             // the palette file this run made, empty before (palette writer)
    std::uint8_t segment_buffer[segment_buffer_size];  // body of the segment read last
    ColumnSum column_sums[max_output_width];
    std::uint8_t reduced_line[(max_output_width + 1) * 3];  // one horizontally reduced line
    std::uint8_t output_row[max_output_width * 3];          // one row of the 640 modes
    std::unique_ptr<ReductionPlan, FreeReductionPlan> reduction_plan;  // made as a 640 mode first needs it
    // The current progressive frame's coefficients, from its frame header to its output.
    std::unique_ptr<CoefficientStore, FreeCoefficientStore> coefficient_store;
    alignas(32) std::uint8_t input_buffer[input_block_size];  // the block of the JPEG file
    // Blocks that a scan read ahead and did not use, the next one last: the readers take them
    // before reading the file again, so they see the blocks that reading on demand would have
    // given.
    std::vector<InputBlock> blocks_read_ahead;
    alignas(32) std::uint8_t staging_buffer[staging_pixels * 3];  // pixels on their way out
};

// A zeroed record with the defaults set (below). Throws std::bad_alloc where memory runs out.
struct FreeRecord {
    void* memory;  // the allocation the record was placed in
    void operator()(DecoderState* state) const;
};
using Record = std::unique_ptr<DecoderState, FreeRecord>;
Record new_record(Console& console);
// Sets the defaults of a zeroed record: mode 0, info level 1, no files, reporting to `console`.
void set_defaults(DecoderState& state, Console& console);
