// Rows of MCUs to the Q0 file at full and half size. The Q0 file: rows from the top, pixels
// from the left, three bytes each (red, green, blue), nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "decode/progressive.h"

#include "platform/builtins.h"
#include "platform/console.h"
#include "pixels/row_planes.h"
#include "platform/files.h"
#include "state/decoder_state.h"
#include "state/kernels.h"

// Every row writer takes the kernels of the scan and row0, the picture row of plane line 0, and
// returns false where a write failed.
bool write_rows_colour(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
bool write_rows_grey(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
bool write_rows_colour_half(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);
bool write_rows_grey_half(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0);

// Writes n pixels of the staging buffer; false where the write failed.
bool write_staged_pixels(DecoderState& state, std::size_t n);
// A row of MCUs at full size already interleaved (lines of width pixels, one after another),
// in the very writes write_rows_colour and write_rows_grey make.
bool write_interleaved_rows(DecoderState& state, const std::uint8_t* pixels, int row0);
// Picture lines of the current row of MCUs that lie inside the picture.
int used_lines(const DecoderState& state, int row0);

// While one lives, the Q0 file is written in whole pages (WholePageWrites) by the thread that
// made it, and what that thread prints through `console` comes after the bytes held.
class Q0InWholePages {
public:
    Q0InWholePages(DecoderState& state, Console& console) : state_(state), console_(console) {
        state.q0_pages = &pages;
        console.write_first(&pages);
    }
    ~Q0InWholePages() {
        state_.q0_pages = nullptr;
        console_.write_first(nullptr);
    }
    Q0InWholePages(const Q0InWholePages&) = delete;
    Q0InWholePages& operator=(const Q0InWholePages&) = delete;
    WholePageWrites pages;  // written out, without a report, as it goes

private:
    DecoderState& state_;
    Console& console_;
};

// Decodes rows first_row on of the scan on this thread and writes each as it is decoded, into
// `planes` or, where the plan converts straight into triplets, a row of them; a fault or a failed
// write ends the run there.
void decode_and_write_rows(DecoderState& state, RowDecoder& rows, const Planes& planes, long first_row);

// The same rows a few at a time, as the scan that fills the store they come from finishes them:
// the rows behind a progressive frame's last scan, on this thread. A failed write stops them; its
// status is kept and its message waits in `*text` where given, for the caller to print in its
// turn.
class RowsBehindScan final : public ScanProgress {
public:
    RowsBehindScan(DecoderState& state, RowDecoder& rows, const Planes& planes, std::string* text);
    void rows_done(long rows) override;
    // Every row, and the bytes held back: the status of a failed write, or 0.
    int finish();

private:
    DecoderState& state_;
    RowDecoder& rows_;
    const Planes& planes_;
    std::string* const text_;
    std::optional<Q0InWholePages> whole_pages_;  // until the last row is written
    std::unique_ptr<std::uint8_t[]> pixels_;
    long next_ = 0;
    int status_ = 0;
};

// The kernels of the writers, and their twins.
void interleave_plain(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out, int n);
void half_line_plain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n);
#if defined(TEMBRO_X86_SIMD)
void interleave_ssse3(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out, int n);
void half_line_sse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n);
#endif
