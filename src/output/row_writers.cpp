/*
 * Brings decoded rows of MCUs to the Q0 file as red, green, blue triplets. A row arrives either as
 * planes, which the plan's writer interleaves (and halves, at half size) through the staging
 * buffer, or as triplets decoded in place and written directly. Both go out through write_through,
 * with the page buffer that q0_pages points to while a Q0InWholePages lives. decode_and_write_rows
 * does the rest of a scan in one call; RowsBehindScan does the same work in instalments and keeps
 * a failure for finish to return. Rows have to be taken in order, because the decoder delivers the
 * next row at each call.
 */
#include "output/row_writers.h"

#include <cstdint>
#include <cstdio>

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "platform/console.h"
#include "platform/builtins.h"
#include "platform/files.h"
#include "state/decoder_state.h"

// n counts pixels, not bytes. Zero succeeds without a write, so the row writers can end with this
// call whether or not anything is staged.
bool write_staged_pixels(DecoderState& state, std::size_t n) {
    return n == 0 || write_through(state.q0_file, state.q0_pages, state.staging_buffer, 3 * n);
}

bool write_interleaved_rows(DecoderState& state, const std::uint8_t* pixels, int row0) {
    // Lines of the last row of MCUs that lie below the picture are left out of the total.
    const std::size_t total = static_cast<std::size_t>(state.image_width) * static_cast<std::size_t>(used_lines(state, row0));
    for (std::size_t k = 0; k < total; k += staging_pixels) {
        const std::size_t n = total - k < staging_pixels ? total - k : staging_pixels;
        if (!write_through(state.q0_file, state.q0_pages, pixels + 3 * k, 3 * n)) return false;
    }
    return true;
}

// With 16 lines a row and a height of 100, row0 = 96 gives 4, since 96 + 16 passes the end; row0 =
// 80 gives 16. row0 is expected to lie inside the picture, otherwise the result is zero or
// negative.
int used_lines(const DecoderState& state, int row0) {
    const int lines = state.mcu_row_lines;
    return row0 + lines > state.image_height ? state.image_height - row0 : lines;
}

void interleave_plain(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out, int n) {
    for (int k = 0; k < n; ++k) {
        out[3 * k] = r[k];
        out[3 * k + 1] = g[k];
        out[3 * k + 2] = b[k];
    }
}

#if defined(TEMBRO_X86_SIMD)
namespace {

// Byte selectors that spread 16 pixels over three output vectors of 16 bytes, 48 bytes in all.
struct ShuffleMasks {
    std::uint8_t m[3][3][16];  // [output vector][channel][byte]
    std::uint8_t grey[3][16];  // [output vector][byte]: one plane in all three channels
};

constexpr ShuffleMasks make_masks() {
    ShuffleMasks s{};
    for (int j = 0; j < 3; ++j)
        for (int q = 0; q < 16; ++q) {
            // p is the byte's place among the 48 output bytes: it belongs to pixel p / 3 and
            // channel p % 3. For j = 1, q = 0, p is 16, the green byte of pixel 5. The other two
            // channels get 0x80, whose high bit makes the shuffle write zero, so the three
            // shuffled vectors can be joined with OR.
            int p = 16 * j + q;
            for (int c = 0; c < 3; ++c) s.m[j][c][q] = p % 3 == c ? static_cast<std::uint8_t>(p / 3) : 0x80;
            s.grey[j][q] = static_cast<std::uint8_t>(p / 3);
        }
    return s;
}
// The aligned loads below need each mask on a 16-byte boundary; it holds because every row of the
// tables is 16 bytes long.
alignas(16) constexpr ShuffleMasks masks = make_masks();

}  // namespace

// Sixteen pixels a step.
TEMBRO_TARGET("ssse3") void interleave_ssse3(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                             std::uint8_t* out, int n) {
    int k = 0;
    // Equal pointers are how the grey row writers ask for one plane in all three channels.
    if (r == g && g == b) {  // grey: one load and three shuffles for 16 pixels
        for (; k + 16 <= n; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k));
            for (int j = 0; j < 3; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * j),
                                 _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.grey[j]))));
        }
    }
    // After the grey loop fewer than 16 pixels are left, so this loop is then skipped.
    for (; k + 16 <= n; k += 16) {
        __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k));
        __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + k));
        __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        for (int j = 0; j < 3; ++j) {
            __m128i o = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(vr, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[j][0]))),
                             _mm_shuffle_epi8(vg, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[j][1])))),
                _mm_shuffle_epi8(vb, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[j][2]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * j), o);
        }
    }
    // The last n % 16 pixels go one at a time, so nothing is read past n samples or written past 3
    // * n bytes.
    interleave_plain(r + k, g + k, b + k, out + 3 * k, n - k);
}
#endif

// The mean is rounded down: 1, 2, 2 and 2 sum to 7 and give 1. Each input line must hold 2 * n
// samples.
void half_line_plain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n) {
    for (int k = 0; k < n; ++k)
        out[k] = static_cast<std::uint8_t>((top[2 * k] + top[2 * k + 1] + bottom[2 * k] + bottom[2 * k + 1]) / 4);
}

#if defined(TEMBRO_X86_SIMD)
// Eight means a step.
void half_line_sse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int n) {
    int k = 0;
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    for (; k + 8 <= n; k += 8) {
        __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * k));
        // Samples are widened to 16 bits before the two lines are added, since a sum can reach
        // 510.
        __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
        __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
        // Multiplying by ones adds horizontal neighbours into 32-bit sums of at most 1020. The
        // shift by 2 divides by 4, rounding down as half_line_plain does, and leaves at most 255,
        // so neither pack saturates.
        __m128i sums = _mm_packs_epi32(_mm_srli_epi32(_mm_madd_epi16(lo, ones), 2), _mm_srli_epi32(_mm_madd_epi16(hi, ones), 2));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(sums, zero));
    }
    half_line_plain(top + 2 * k, bottom + 2 * k, out + k, n - k);
}
#endif

namespace {

// Full size; grey repeats the first plane in all three bytes. Lines are gathered in the staging
// buffer and written when it is full and at the end of the call.
template <bool grey>
bool write_rows_full(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) {
    const InterleaveKernel interleave = k.interleave;
    const int lines = used_lines(state, row0);
    // Pixels waiting in the staging buffer, carried from line to line, so one write may hold the
    // end of one line and the start of the next.
    int staged = 0;
    for (int i = 0; i < lines; ++i) {
        const std::uint8_t* r = in.line_start[0][i];
        // For grey only plane 0 is looked up, and the repeated pointer selects the short path in
        // interleave_ssse3.
        const std::uint8_t* g = grey ? r : in.line_start[1][i];
        const std::uint8_t* b = grey ? r : in.line_start[2][i];
        for (int x = 0; x < state.image_width;) {
            // Room is at least 1 here, because a full buffer is emptied at once below; otherwise n
            // could be 0 and the loop would not advance.
            int room = staging_pixels - staged;
            int n = state.image_width - x < room ? state.image_width - x : room;
            interleave(r + x, g + x, b + x, state.staging_buffer + 3 * staged, n);
            x += n;
            staged += n;
            if (staged == staging_pixels) {
                if (!write_staged_pixels(state, staged)) return false;
                staged = 0;
            }
        }
    }
    // Nothing stays staged between calls, so the next call can start again at zero.
    return write_staged_pixels(state, staged);
}

// Half size: each 2 x 2 square becomes one pixel, an odd last line or column is dropped.
template <bool grey>
bool write_rows_half(DecoderState& state, const Kernels& kernels, const PlaneLines& in, int row0) {
    const InterleaveKernel interleave = kernels.interleave;
    const HalfLineKernel half_line = kernels.half_line;
    const int lines = used_lines(state, row0);
    const int pixels = state.image_width / 2;
    const int planes = grey ? 1 : 3;
    // Means are made in pieces of this size to keep the array on the stack small whatever the
    // picture width.
    constexpr int chunk = 1024;
    static_assert(staging_pixels % chunk == 0);
    std::uint8_t mean[3][chunk];
    int staged = 0;
    // Lines are paired within one call; a line without a partner is dropped and not kept for the
    // next row.
    for (int i = 0; i + 1 < lines; i += 2) {
        for (int k = 0; k < pixels;) {
            int n = pixels - k < chunk ? pixels - k : chunk;
            for (int p = 0; p < planes; ++p) half_line(in.line_start[p][i] + 2 * k, in.line_start[p][i + 1] + 2 * k, mean[p], n);
            interleave(mean[0], mean[grey ? 0 : 1], mean[grey ? 0 : 2], state.staging_buffer + 3 * staged, n);
            k += n;
            staged += n;
            // Written as soon as a whole chunk might not fit, unlike at full size, where pieces
            // are cut to fill the buffer exactly. The next interleave therefore has room for any n
            // up to chunk.
            if (staging_pixels - staged < chunk) {
                if (!write_staged_pixels(state, staged)) return false;
                staged = 0;
            }
        }
    }
    return write_staged_pixels(state, staged);
}

}  // namespace

bool write_rows_colour(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) { return write_rows_full<false>(state, k, in, row0); }
bool write_rows_grey(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) { return write_rows_full<true>(state, k, in, row0); }
bool write_rows_colour_half(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) { return write_rows_half<false>(state, k, in, row0); }
bool write_rows_grey_half(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) { return write_rows_half<true>(state, k, in, row0); }

namespace {

// The row's triplets in place of its planes, which stay untouched, where the plan converts
// straight into them and memory allows.
std::unique_ptr<std::uint8_t[]> row_of_triplets(const DecoderState& state, const RowDecoder& rows) {
    // A null result, here or from a failed allocation, sends decode_and_write_row down the path
    // through the planes.
    if (rows.plan.pixel_converter == nullptr) return nullptr;
    return uninitialised_array_or_null<std::uint8_t>(3 * static_cast<std::size_t>(state.image_width) * rows.plan.step_y);
}

// Decodes the next row, into `pixels` where given, and writes it as picture row row0; a failed
// write ends the run.
void decode_and_write_row(DecoderState& state, RowDecoder& rows, const Planes& planes, std::uint8_t* pixels, int row0) {
    if (pixels != nullptr) {
        rows.decode_row_to_pixels(pixels);
        if (!write_interleaved_rows(state, pixels, row0)) state.console->fail(Msg::write_failed);
    } else {
        rows.decode_row(planes.lines);
        if (!rows.plan.writer(state, *rows.plan.kernels, planes.lines, row0)) state.console->fail(Msg::write_failed);
    }
}

}  // namespace

void decode_and_write_rows(DecoderState& state, RowDecoder& rows, const Planes& planes, long first_row) {
    // The file in whole pages: what a row leaves of its last page reaches the file before
    // anything later is printed, and with the last row.
    Q0InWholePages whole_pages(state, *state.console);
    const std::unique_ptr<std::uint8_t[]> pixels = row_of_triplets(state, rows);
    for (int row0 = static_cast<int>(first_row * rows.plan.step_y); row0 < state.image_height; row0 += rows.plan.step_y)
        decode_and_write_row(state, rows, planes, pixels.get(), row0);
    // Released explicitly because the destructor of whole_pages returns no status, and a failure
    // to write the last held bytes must still end the run.
    if (!whole_pages.pages.release()) state.console->fail(Msg::write_failed);
}

// From here until finish, the state and the console refer to the page buffer inside this object.
RowsBehindScan::RowsBehindScan(DecoderState& state, RowDecoder& rows, const Planes& planes, std::string* text)
    : state_(state), rows_(rows), planes_(planes), text_(text) {
    whole_pages_.emplace(state, *state.console);
    pixels_ = row_of_triplets(state, rows);
}

// `rows` is the total finished so far, not an increase: calls with 3 and then 5 write rows 0 to 2,
// then 3 and 4. A repeated or smaller total does nothing.
void RowsBehindScan::rows_done(long rows) {
    // After a failure the remaining rows are neither decoded nor written.
    if (status_ != 0) return;
    Console& console = *state_.console;
    std::string* const held = console.held();
    console.hold_in(text_);
    try {
        const int step = rows_.plan.step_y;
        for (; next_ < rows && next_ * step < state_.image_height; ++next_)
            decode_and_write_row(state_, rows_, planes_, pixels_.get(), static_cast<int>(next_ * step));
    } catch (const ExitRequest& e) {
        // The exception stops here and does not pass through the scan that reports progress;
        // finish hands the status on.
        status_ = e.status;
    }
    // This is reached after a caught ExitRequest too, so the console goes back to the caller's own
    // holding place.
    console.hold_in(held);
}

int RowsBehindScan::finish() {
    // Asks for every row; those already written are skipped through next_.
    rows_done(mcu_rows_of(rows_.plan, state_));
    // The release comes before the reset, which detaches the buffer, and is tried even after an
    // earlier failure.
    const bool released = whole_pages_->pages.release();
    whole_pages_.reset();
    // An earlier failure keeps its own status and message; only a failed release after good rows
    // is reported here.
    if (status_ == 0 && !released) {
        Console& console = *state_.console;
        std::string* const held = console.held();
        console.hold_in(text_);
        console.say(Msg::write_failed);
        console.hold_in(held);
        status_ = message_status(Msg::write_failed);
    }
    return status_;
}
