/*
 * Turns the entropy-coded bits of an MCU into blocks of samples, or of block means alone.
 * scan_tables_of resolves a scan's tables once; after that each MCU decoder runs the restart
 * countdown, loads the bit registers into a local cursor, goes through the slots in order and
 * stores the registers back. Full and luma decoding collect the blocks that are not flat and
 * transform them after the bits have been read. The DC predictors live in the frame components, so
 * they carry over from one MCU to the next.
 */
#include "decode/block_decoders.h"

#include "decode/bit_reader.h"
#include "decode/block_start.h"
#include "decode/entropy_core.h"
#include "decode/huffman_tables.h"
#include "platform/builtins.h"
#include "state/coding_tables.h"

namespace {

// Everything below is inlined into the MCU decoders, so the cursor stays in registers.

// The values of a block straight into it, in natural order.
struct IntoBlock {
    std::int16_t* blk;
    TEMBRO_ALWAYS_INLINE void begin(std::int16_t dc) {
        start_block(blk, dc);
    }
    // k counts in zigzag order, the order of the bits, while the quantization has been applied by
    // the time v arrives.
    TEMBRO_ALWAYS_INLINE void put(int k, std::int16_t v) { blk[zigzag_order[k]] = v; }
    // Where there is no value, a zero is written where one stands.
    TEMBRO_ALWAYS_INLINE void put_if(int k, std::int16_t v, bool) { blk[zigzag_order[k]] = v; }
};

// Decodes one block; returns true when it still needs its inverse DCT (not flat).
template <bool wide>
TEMBRO_ALWAYS_INLINE bool decode_block(std::int16_t* blk, const SlotTables& t, StreamBits<wide>& b) {
    ComponentSpec& f = *t.component;
    int diff;
    decode_dc_difference(b, *t.dc, diff);
    // The sum wraps to 16 bits, and so does the dequantized DC below; decode_mcu_dc uses the same
    // casts and so gets the same DC.
    f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + diff);
    const auto dc = static_cast<std::int16_t>(f.dc_predictor * t.quant[0]);
    IntoBlock sink{blk};
    if (decode_ac_values(b, *t.ac, t.quant, dc, sink) == BlockEnd::flat) {
        // The shift rounds down: a DC of -9 gives -2, where a division would give -1.
        const auto v = static_cast<std::int16_t>(dc >> 3);  // a flat block's samples are all DC / 8
        for (int k = 0; k < 64; ++k) blk[k] = v;
        return false;
    }
    return true;
}

// The blocks of an MCU that need their inverse DCT, transformed two at a time.
struct PendingIdct {
    std::int16_t* block[4 * 4 * 4];  // an MCU may hold 48 blocks: three slots of 4 x 4
    int count = 0;
    // There is no bounds check: one MCU adds at most 48 blocks, and the two-MCU decoders, meant
    // for slots of one block, add at most 8.
    void add(std::int16_t* b) { block[count++] = b; }
    void run(const ScanTables& t) {
        int k = 0;
        // Five blocks make two pairs, and the fifth goes through the single transform.
        for (; k + 1 < count; k += 2) t.idct_pair(block[k], block[k + 1]);
        if (k < count) t.idct(block[k]);
    }
};

template <bool wide>
TEMBRO_ALWAYS_INLINE void decode_blocks_of_slot(const SlotTables& t, CoefficientBuffer& mcu, int slot, PendingIdct& pending,
                                                StreamBits<wide>& b) {
    for (int v = 0; v < t.blocks_v; ++v)
        for (int h = 0; h < t.blocks_h; ++h) {
            // Blocks come row by row in the data, but the buffer is indexed by column first: a 2 x
            // 2 slot fills [0][0], [1][0], [0][1], [1][1].
            std::int16_t* blk = mcu.block[slot][h][v];
            if (decode_block<wide>(blk, t, b)) pending.add(blk);
        }
}

template <bool wide>
StreamBits<wide> load_bits(const ScanTables& t) {
    // The cursor keeps the address of the record field inside t, so t must outlive it.
    return {BitCursor::load(*t.record), &t.record};
}

template <bool wide>
void decode_mcu_into(const ScanTables& t, CoefficientBuffer& mcu, PendingIdct& pending) {
    // This must come before the load: a restart changes the registers in the record, and a cursor
    // loaded earlier would keep the old bits and write them back at the store.
    count_down_restart(*t.record);
    StreamBits<wide> b = load_bits<wide>(t);
    for (int c = 0; c < t.slot_count; ++c) decode_blocks_of_slot<wide>(t.slots[c], mcu, c, pending, b);
    b.store(*t.record);
}

template <bool wide>
void decode_luma_mcu_into(const ScanTables& t, CoefficientBuffer& mcu, PendingIdct& pending) {
    count_down_restart(*t.record);
    StreamBits<wide> b = load_bits<wide>(t);
    decode_blocks_of_slot<wide>(t.slots[0], mcu, 0, pending, b);
    // The other slots' bits stand between this MCU's slot 0 and the next one's, so they have to be
    // decoded to find where they end. Their DC predictors are not moved on.
    for (int c = 1; c < t.slot_count; ++c) {
        const SlotTables& s = t.slots[c];
        for (int n = s.blocks_h * s.blocks_v; n > 0; --n) {
            int diff;
            decode_dc_difference(b, *s.dc, diff);  // the same bits as the value's, which is not needed
            skip_ac_values(b, *s.ac);
        }
    }
    b.store(*t.record);
}

}  // namespace

// The result holds pointers into state, not copies, so state must stay in place as long as the
// tables are used.
ScanTables scan_tables_of(DecoderState& state, bool interleaved, const Kernels& kernels) {
    ScanTables t{};
    t.record = &state;
    t.idct = kernels.idct;
    t.idct_pair = kernels.idct_pair;
    t.slot_count = state.mcu_slots;
    int n = 0;
    for (int c = 0; c < state.mcu_slots; ++c) {
        const ScanComponent& sc = state.scan_components[c];
        SlotTables& s = t.slots[c];
        s.component = &state.frame_components[sc.frame_index];
        s.quant = state.quant_tables[s.component->quant_table].values;
        ready_huffman_table(state.dc_tables[sc.dc_table], TableClass::dc);
        ready_huffman_table(state.ac_tables[sc.ac_table], TableClass::ac);
        s.dc = &state.dc_tables[sc.dc_table];
        s.ac = &state.ac_tables[sc.ac_table];
        s.blocks_h = interleaved ? s.component->h_factor : 1;
        s.blocks_v = interleaved ? s.component->v_factor : 1;
        // This is the order in which decode_blocks_of_slot reads, laid out flat so that the chunk
        // decoder can step through an MCU by position alone. Slots of 2 x 2, 1 and 1 blocks give
        // six entries, with slots 0, 0, 0, 0, 1, 2.
        for (int v = 0; v < s.blocks_v; ++v)
            for (int h = 0; h < s.blocks_h; ++h) t.blocks[n++] = {s.dc, s.ac, s.quant, c, h, v};
    }
    t.blocks_per_mcu = n;
    return t;
}

template <bool wide>
void decode_mcu_full(const ScanTables& t, CoefficientBuffer& mcu) {
    PendingIdct pending;
    decode_mcu_into<wide>(t, mcu, pending);
    // Running this after the whole MCU lets blocks of different slots share a pair.
    pending.run(t);
}

template <bool wide>
void decode_mcu_luma(const ScanTables& t, CoefficientBuffer& mcu) {
    PendingIdct pending;
    decode_luma_mcu_into<wide>(t, mcu, pending);
    pending.run(t);
}

// Each MCU runs its own countdown, so a restart marker may fall between the two. With three slots
// of one block and none flat, the six blocks make three pairs, where two separate calls would each
// leave one block over.
template <bool wide>
void decode_two_mcus_full(const ScanTables& t, CoefficientBuffer& first, CoefficientBuffer& second) {
    PendingIdct pending;
    decode_mcu_into<wide>(t, first, pending);
    decode_mcu_into<wide>(t, second, pending);
    pending.run(t);
}

template <bool wide>
void decode_two_mcus_luma(const ScanTables& t, CoefficientBuffer& first, CoefficientBuffer& second) {
    PendingIdct pending;
    decode_luma_mcu_into<wide>(t, first, pending);
    decode_luma_mcu_into<wide>(t, second, pending);
    pending.run(t);
}

// Only element 0 of each block is written; the other 63 keep what they held.
template <bool wide>
void decode_mcu_dc(const ScanTables& t, CoefficientBuffer& mcu) {
    count_down_restart(*t.record);
    StreamBits<wide> b = load_bits<wide>(t);
    for (int c = 0; c < t.slot_count; ++c) {
        const SlotTables& s = t.slots[c];
        ComponentSpec& f = *s.component;
        for (int v = 0; v < s.blocks_v; ++v) {
            for (int h = 0; h < s.blocks_h; ++h) {
                int diff;
                decode_dc_difference(b, *s.dc, diff);
                f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + diff);
                // The product is cut to 16 bits before the shift, as for a flat block: a predictor
                // of 25 and a quantizer of 16 give 400, stored as 50.
                mcu.block[c][h][v][0] = static_cast<std::int16_t>(static_cast<std::int16_t>(f.dc_predictor * s.quant[0]) >> 3);
                skip_ac_values(b, *s.ac);
            }
        }
    }
    b.store(*t.record);
}

// The header only declares these templates, so both forms of each must be instantiated here for
// other sources to link.
template void decode_mcu_full<false>(const ScanTables&, CoefficientBuffer&);
template void decode_mcu_full<true>(const ScanTables&, CoefficientBuffer&);
template void decode_mcu_luma<false>(const ScanTables&, CoefficientBuffer&);
template void decode_mcu_luma<true>(const ScanTables&, CoefficientBuffer&);
template void decode_mcu_dc<false>(const ScanTables&, CoefficientBuffer&);
template void decode_mcu_dc<true>(const ScanTables&, CoefficientBuffer&);
template void decode_two_mcus_full<false>(const ScanTables&, CoefficientBuffer&, CoefficientBuffer&);
template void decode_two_mcus_full<true>(const ScanTables&, CoefficientBuffer&, CoefficientBuffer&);
template void decode_two_mcus_luma<false>(const ScanTables&, CoefficientBuffer&, CoefficientBuffer&);
template void decode_two_mcus_luma<true>(const ScanTables&, CoefficientBuffer&, CoefficientBuffer&);
