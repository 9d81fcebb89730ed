/*
 * Writes one band of MCU rows of a picture reduced to an eighth, where each 8 x 8 block has become
 * one sample, as three bytes per pixel. The grey and colour entry points share one template and
 * differ only in the planes they read.
 */
#include "output/eighth_writers.h"

#include <cstdio>

#include "platform/builtins.h"
#include "platform/console.h"
#include "platform/files.h"
#include "state/decoder_state.h"

namespace {

template <bool grey>
bool write_rows_eighth(DecoderState& state, const PlaneLines& in, int row0) {
    // Rounded up, so a partial block still yields a pixel: a width of 17 gives 3 columns.
    const long columns = (state.image_width + 7) / 8;
    int lines = state.mcu_blocks_v;
    // Trims the last band. For height 100, row0 = 96 and two block rows, 13 < 12 + 2 holds and one
    // line remains.
    if ((state.image_height + 7) / 8 < row0 / 8 + state.mcu_blocks_v) lines = (state.image_height - row0 + 7) / 8;
    if (state.q0_pages != nullptr && !state.q0_pages->release_if_of(state.q0_file)) return false;
    for (int i = 0; i < lines; ++i) {
        const std::uint8_t* r = in.line_start[0][i];
        // Grey repeats plane 0 and never touches the line pointers of the other planes.
        const std::uint8_t* g = grey ? r : in.line_start[1][i];
        const std::uint8_t* b = grey ? r : in.line_start[2][i];
        for (long x = 0; x < columns; ++x) {
            put_byte(r[x], state.q0_file);
            put_byte(g[x], state.q0_file);
            if (put_byte(b[x], state.q0_file) == EOF) return false;
        }
    }
    return true;
}

}  // namespace

bool write_rows_colour_eighth(DecoderState& state, const Kernels&, const PlaneLines& in, int row0) { return write_rows_eighth<false>(state, in, row0); }
bool write_rows_grey_eighth(DecoderState& state, const Kernels&, const PlaneLines& in, int row0) { return write_rows_eighth<true>(state, in, row0); }
