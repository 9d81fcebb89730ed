/*
 * Shrinks the picture by area averaging, with coverage counted in 128ths in both directions. Each
 * source line is first reduced across into reduced_line, by a precomputed plan of weights where
 * one applies and otherwise by a running sum. The reduced line is then added to column_sums, and
 * an output row is written whenever row_coverage reaches 128. These sums live in the state, so an
 * output row can span several rows of MCUs; prepare_output clears them for each image. The finish
 * functions have to come after the last row of MCUs, to write what is left.
 */
#include "output/scaled_writers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/builtins.h"
#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#endif

#include "output/row_writers.h"
#include "platform/console.h"
#include "platform/files.h"
#include "state/decoder_state.h"

namespace {

bool write_output_row(DecoderState& state) {
    auto n = static_cast<std::size_t>(state.output_width);
    // This row goes to the file directly, so bytes held back in the page buffer have to go out
    // first to keep the order.
    if (state.q0_pages != nullptr && !state.q0_pages->release_if_of(state.q0_file)) return false;
    return n == 0 || std::fwrite(state.output_row, 3, n, state.q0_file) == n;
}

}  // namespace

// reduce_line's weights, worked out once for a width and share: each reduced pixel is a
// weighted sum of at most 16 consecutive source pixels, over 128 (the last one, partly
// covered, over its coverage).
struct ReductionPlan {
    // -1 matches no real width, so the first line builds the plan.
    int width = -1, share = -1;
    bool usable = false;
    int count = 0;
    int last_divisor = 128;
    // One entry more than the widest output, for the pixel that is opened when the last full one
    // closes.
    int first[max_output_width + 1];
    alignas(16) std::int16_t weight[max_output_width + 1][16];
};

void FreeReductionPlan::operator()(ReductionPlan* p) const { delete p; }

namespace {

#if defined(TEMBRO_X86_SIMD)
// Walks the source once and notes which samples feed each output pixel. With s = 48, samples 0 and
// 1 give 48 each and sample 2 gives 32, which makes 128; its other 16 open the next pixel, whose
// first sample is therefore 2 as well.
void make_plan(ReductionPlan& plan, int width, int s) {
    // Stored before any early return, so a width and share that cannot be planned are not tried
    // again on every line.
    plan.width = width;
    plan.share = s;
    plan.usable = false;
    // With a share of at most 128, one sample can complete no more than one output pixel, as the
    // single subtraction below assumes.
    if (s <= 0 || s > 128) return;
    // weighted_sum multiplies all 16 places, so unused ones must be zero and not left from an
    // earlier plan.
    std::memset(plan.weight, 0, sizeof plan.weight);
    int f = 0, p = 0;
    plan.first[0] = 0;
    auto add = [&](int x, int w) {
        int j = x - plan.first[p];
        // Small shares need more samples than a pixel has places: at s = 7, 16 samples cover only
        // 112. The plan then stays unusable.
        if (j >= 16) return false;
        plan.weight[p][j] = static_cast<std::int16_t>(w);
        return true;
    };
    for (int x = 0; x < width; ++x) {
        f += s;
        if (f >= 128) {
            if (!add(x, s + 128 - f)) return;
            f -= 128;
            if (++p > max_output_width) return;
            plan.first[p] = x;
            add(x, f);
        } else if (!add(x, s)) {
            return;
        }
    }
    // A remainder means pixel p is partly covered: it counts as one more pixel and is divided by
    // its coverage instead of 128.
    plan.count = f > 0 ? p + 1 : p;
    plan.last_divisor = f > 0 ? f : 128;
    plan.usable = true;
}

// Reads 16 bytes from src whatever the weights, so that many must be readable even near the end of
// a line. The two shuffles fold the four partial sums into the lowest one.
inline int weighted_sum(const std::uint8_t* src, __m128i w0, __m128i w1) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i s = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w0), _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// reduce_line without a branch per source pixel; false where the plan does not apply.
template <int channels>
bool reduce_line_planned(DecoderState& state, const PlaneLines& in, int line) {
    // Where there is no memory for the weights, the line is reduced without them, to the same bytes.
    if (state.reduction_plan == nullptr) state.reduction_plan.reset(new (std::nothrow) ReductionPlan);
    if (state.reduction_plan == nullptr) return false;
    ReductionPlan& plan = *state.reduction_plan;
    // Lines of the same width and share use the plan again.
    if (plan.width != state.image_width || plan.share != state.scale_x) make_plan(plan, state.image_width, state.scale_x);
    if (!plan.usable) return false;
    // The sources in locals: the byte stores below could alias the line table.
    const std::uint8_t* source[channels];
    for (int c = 0; c < channels; ++c) source[c] = in.line_start[c][line];
    auto reduce = [&](int p, auto divide) {
        const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.weight[p]));
        const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.weight[p] + 8));
        for (int c = 0; c < channels; ++c) {
            int sum = weighted_sum(source[c] + plan.first[p], w0, w1);
            state.reduced_line[channels * p + c] = static_cast<std::uint8_t>(divide(sum));
        }
    };
    int last = plan.count - 1;
    for (int p = 0; p < last; ++p) reduce(p, [](int sum) { return sum >> 7; });  // sums are not negative
    // Only the last pixel can be partly covered, so the true division is kept out of the loop
    // above.
    if (last >= 0) reduce(last, [&](int sum) { return sum / plan.last_divisor; });
    return true;
}
#else
template <int channels>
bool reduce_line_planned(DecoderState&, const PlaneLines&, int) {
    // Sends reduce_line to its running sum.
    return false;
}
#endif

// Reduces one source line across into reduced_line (channels: 3 colour, 1 grey). A partly
// covered last pixel is the mean of what covers it.
template <int channels>
void reduce_line(DecoderState& state, bool weighted, const PlaneLines& in, int line) {
    if (weighted && reduce_line_planned<channels>(state, in, line)) return;
    const int s = state.scale_x;
    int sum[3] = {0, 0, 0};
    // f is the coverage pixel p has so far, below 128 at the start of each step.
    int f = 0, p = 0;
    const std::uint8_t* source[channels];
    for (int c = 0; c < channels; ++c) source[c] = in.line_start[c][line];
    for (int x = 0; x < state.image_width; ++x) {
        int v[3];
        for (int c = 0; c < channels; ++c) v[c] = source[c][x];
        f += s;
        if (f >= 128) {
            // The sample is split where pixel p fills up: a goes to p, e to the next, and a + e =
            // s. With s = 96, the second sample brings f to 192, so a is 32 and e is 64.
            int a = s + 128 - f, e = f - 128;
            for (int c = 0; c < channels; ++c) {
                state.reduced_line[channels * p + c] = static_cast<std::uint8_t>((v[c] * a + sum[c]) / 128);
                sum[c] = v[c] * e;
            }
            f -= 128;
            ++p;
        } else {
            for (int c = 0; c < channels; ++c) sum[c] += v[c] * s;
        }
    }
    // Here sum holds weights that add up to f, so dividing by f gives a mean; dividing by 128
    // would darken the right edge.
    if (f > 0)
        for (int c = 0; c < channels; ++c) state.reduced_line[channels * p + c] = static_cast<std::uint8_t>(sum[c] / f);
}

inline int& column_sum(DecoderState& state, int x, int c) {
    ColumnSum& cs = state.column_sums[x];
    return c == 0 ? cs.red : c == 1 ? cs.green : cs.blue;
}

// Grey has a single value, which fills all three bytes; the output row is in triplets either way.
template <int channels>
void store_output(DecoderState& state, int x, const int* value) {
    std::uint8_t* px = state.output_row + 3 * x;
    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(value[channels == 1 ? 0 : c]);
}

// Does downwards what reduce_line does across, with row_coverage in the part of f and a sum for
// each column and channel.
template <int channels>
bool write_rows_scaled(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) {
    const int s = state.scale_y;
    const int lines = used_lines(state, row0);
    for (int i = 0; i < lines; ++i) {
        reduce_line<channels>(state, k.weighted_reduction, in, i);
        state.row_coverage += s;
        if (state.row_coverage >= 128) {
            int a = s + 128 - state.row_coverage, e = state.row_coverage - 128;
            state.row_coverage -= 128;
            for (int x = 0; x < state.output_width; ++x) {
                int value[3];
                for (int c = 0; c < channels; ++c) {
                    int reduced = state.reduced_line[channels * x + c];
                    // The old sum has to be used before the next line overwrites it with the share
                    // that falls to the following output row.
                    value[c] = (reduced * a + column_sum(state, x, c)) / 128;
                    column_sum(state, x, c) = reduced * e;
                }
                store_output<channels>(state, x, value);
            }
            if (!write_output_row(state)) return false;
        } else {
            for (int x = 0; x < state.output_width; ++x)
                for (int c = 0; c < channels; ++c) column_sum(state, x, c) += state.reduced_line[channels * x + c] * s;
        }
    }
    return true;
}

template <int channels>
bool finish_scaled(DecoderState& state) {
    // The last line completed its output row exactly, so there is nothing left to write.
    if (state.row_coverage <= 0) return true;
    for (int x = 0; x < state.output_width; ++x) {
        int value[3];
        // With 32 of 128 covered, the sums carry weights adding up to 32, and dividing by 32
        // restores full brightness.
        for (int c = 0; c < channels; ++c) value[c] = column_sum(state, x, c) / state.row_coverage;
        store_output<channels>(state, x, value);
    }
    return write_output_row(state);
}

}  // namespace

bool write_rows_colour_scaled(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) { return write_rows_scaled<3>(state, k, in, row0); }
bool write_rows_grey_scaled(DecoderState& state, const Kernels& k, const PlaneLines& in, int row0) { return write_rows_scaled<1>(state, k, in, row0); }
bool finish_colour_scaled(DecoderState& state) { return finish_scaled<3>(state); }
bool finish_grey_scaled(DecoderState& state) { return finish_scaled<1>(state); }
