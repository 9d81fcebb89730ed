/*
 * Writes a saved reader position into the record, so that decoding can go on from the middle of a
 * scan. The blocks read ahead are handed back last, since that step can run out of memory.
 */
#include "threads/take_up.h"

#include <cstring>

#include "jpeg/input_buffer.h"

void take_up(DecoderState& state, TakeUpState& s, const ScanTables& tables, ChunkMode mode) {
    std::memcpy(state.input_buffer, s.block.bytes.get(), static_cast<std::size_t>(s.block.length));
    state.input_next = state.input_buffer + s.next_byte;
    state.input_left = s.block.length - s.next_byte;
    state.bit_buffer = s.bit_buffer;
    state.bit_count = s.bit_count;
    for (int k = 0; k < 3; ++k) state.frame_components[k].dc_predictor = s.predictor[k];
    state.restart_countdown = s.restart_countdown;
    // Null where no MCU came before; the MCU buffer then stays as it is.
    if (s.last_mcu != nullptr) {
        for (int u = 0; u < tables.blocks_per_mcu; ++u) {
            const McuBlock& mb = tables.blocks[u];
            if (mode == ChunkMode::luma && mb.slot != 0) continue;
            const std::int16_t* a = s.last_mcu->block[mb.slot][mb.h][mb.v];
            std::int16_t* b = state.coefficients.block[mb.slot][mb.h][mb.v];
            // The other 63 coefficients of the block are left untouched.
            if (mode == ChunkMode::dc) b[0] = a[0];
            else std::memcpy(b, a, 64 * sizeof(std::int16_t));
        }
    }
    give_back_blocks(state, s.blocks_after);
}
