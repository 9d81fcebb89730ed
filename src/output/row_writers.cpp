#include "output/row_writers.h"

#include <cstdint>
#include <cstdio>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "platform/console.h"
#include "run/decoder_state.h"

void write_staged_pixels(std::size_t n) {
    if (n == 0) return;
    if (std::fwrite(state.staging_buffer, 3, n, state.q0_file) < n) fail(4, Msg::write_failed);
}

int used_lines(int row0) {
    int lines = 8 * state.mcu_vmax;
    return row0 + lines > state.image_height ? state.image_height - row0 : lines;
}

namespace {

// Three planes to red, green, blue triplets, 16 pixels a step where the processor has SSSE3.
using InterleaveFn = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

void interleave_plain(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out, int n) {
    for (int k = 0; k < n; ++k) {
        out[3 * k] = r[k];
        out[3 * k + 1] = g[k];
        out[3 * k + 2] = b[k];
    }
}

#if defined(__x86_64__)
struct ShuffleMasks {
    std::uint8_t m[3][3][16];  // [output vector][channel][byte]
};

constexpr ShuffleMasks make_masks() {
    ShuffleMasks s{};
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c)
            for (int q = 0; q < 16; ++q) {
                int p = 16 * j + q;
                s.m[j][c][q] = p % 3 == c ? static_cast<std::uint8_t>(p / 3) : 0x80;
            }
    return s;
}
alignas(16) constexpr ShuffleMasks masks = make_masks();

__attribute__((target("ssse3"))) void interleave_ssse3(const std::uint8_t* r, const std::uint8_t* g,
                                                          const std::uint8_t* b, std::uint8_t* out, int n) {
    int k = 0;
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
    interleave_plain(r + k, g + k, b + k, out + 3 * k, n - k);
}

const InterleaveFn interleave = __builtin_cpu_supports("ssse3") ? interleave_ssse3 : interleave_plain;
#else
const InterleaveFn interleave = interleave_plain;
#endif

// Full size; grey repeats the first plane in all three bytes.
template <bool grey>
void write_rows_full(int row0) {
    const int lines = used_lines(row0);
    for (int i = 0; i < lines; ++i) {
        const std::uint8_t* r = state.line_start[0][i];
        const std::uint8_t* g = grey ? r : state.line_start[1][i];
        const std::uint8_t* b = grey ? r : state.line_start[2][i];
        for (int x = 0; x < state.image_width;) {
            int n = state.image_width - x < staging_pixels ? state.image_width - x : staging_pixels;
            interleave(r + x, g + x, b + x, state.staging_buffer, n);
            x += n;
            write_staged_pixels(n);
        }
    }
}

inline std::uint8_t mean4(const std::uint8_t* a, const std::uint8_t* b, int x) {
    return static_cast<std::uint8_t>((a[x] + a[x + 1] + b[x] + b[x + 1]) / 4);
}

// Half size: each 2 x 2 square becomes one pixel, an odd last line or column is dropped.
template <bool grey>
void write_rows_half(int row0) {
    const int lines = used_lines(row0);
    const int pixels = state.image_width / 2;
    for (int i = 0; i + 1 < lines; i += 2) {
        const int planes = grey ? 1 : 3;
        const std::uint8_t* top[3];
        const std::uint8_t* bottom[3];
        for (int p = 0; p < planes; ++p) {
            top[p] = state.line_start[p][i];
            bottom[p] = state.line_start[p][i + 1];
        }
        for (int k = 0; k < pixels;) {
            int n = pixels - k < staging_pixels / 2 ? pixels - k : staging_pixels / 2;
            std::uint8_t* out = state.staging_buffer;
            for (int j = 0; j < n; ++j, ++k) {
                if (grey) {
                    out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = mean4(top[0], bottom[0], 2 * k);
                } else {
                    for (int p = 0; p < 3; ++p) out[3 * j + p] = mean4(top[p], bottom[p], 2 * k);
                }
            }
            write_staged_pixels(n);
        }
    }
}

}  // namespace

void write_rows_colour(int row0) { write_rows_full<false>(row0); }
void write_rows_grey(int row0) { write_rows_full<true>(row0); }
void write_rows_colour_half(int row0) { write_rows_half<false>(row0); }
void write_rows_grey_half(int row0) { write_rows_half<true>(row0); }
