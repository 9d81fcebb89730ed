#include "decode/block_decoders.h"

#include <cstring>

#include "decode/bit_reader.h"
#include "decode/huffman_tables.h"
#include "decode/idct.h"
#include "decode/idct_simd.h"
#include "decode/quant_tables.h"

namespace {

struct SlotTables {
    ComponentSpec* component;
    const std::int16_t* quant;
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    int blocks_h;
    int blocks_v;
};

SlotTables slots[4];

// Everything below is inlined into the MCU decoders, so the cursor stays in registers.

// The part of a fast entry that the bits buffered hold. Next to a marker or the end of the
// block in memory fewer than fast_bits bits may be left: enough for a short code, not for what
// the look saw past them.
[[gnu::always_inline]] inline std::uint64_t entry_within(std::uint64_t e, int count) {
    int first = static_cast<int>(e & 0xFF);
    if (first > count) return 0;
    if (first + static_cast<int>((e >> 32) & 0xFF) > count) return e & 0xFFFFFFFF;
    return e;
}

// A fast-table entry for the next bits, 0 when there is none, the bits buffered do not hold
// it, or on the plain paths. The buffer is topped up at every look where it can be: that test
// almost always passes, where a test of the bits left is often mispredicted.
[[gnu::always_inline]] inline std::uint64_t look(BitCursor& b, const HuffmanTable& table) {
    if (!state.plain_paths && b.top_up()) return table.fast_ac[b.peek_fast()];
    if (b.count < 32) {
        if (state.plain_paths) return 0;
        b.refill();
        if (b.count < fast_bits) return entry_within(table.fast_ac[b.peek_fast()], b.count);
    }
    return table.fast_ac[b.peek_fast()];
}

// The byte-at-a-time readers, with the cursor put back and taken up again around them.
[[gnu::always_inline]] inline int dc_difference_the_long_way(BitCursor& b, const HuffmanTable& dc) {
    b.store();
    int s = decode_huffman(dc);
    int diff = extend(get_bits(s), s);
    b = BitCursor::load();
    return diff;
}

[[gnu::always_inline]] inline int symbol_the_long_way(BitCursor& b, const HuffmanTable& table) {
    if (!state.plain_paths) {
        if (unsigned e = table.fast[b.peek_fast()]; e != 0 && static_cast<int>(e >> 8) <= b.count) {
            b.skip(static_cast<int>(e >> 8));
            return static_cast<int>(e & 0xFF);
        }
    }
    b.store();
    int symbol = decode_huffman(table);
    b = BitCursor::load();
    return symbol;
}

[[gnu::always_inline]] inline unsigned extra_bits_the_long_way(BitCursor& b, int s) {
    if (b.count < s) {
        b.store();
        ensure_bits(s);
        b = BitCursor::load();
    }
    return b.take_bits(s);
}

[[gnu::always_inline]] inline int dc_difference(BitCursor& b, const HuffmanTable& dc) {
    if (auto c = static_cast<std::uint32_t>(look(b, dc)); c != 0) {  // category and value in one look
        b.skip(static_cast<int>(c & 0xFF));
        return static_cast<std::int16_t>(c >> 16);
    }
    return dc_difference_the_long_way(b, dc);
}

// Decodes one block; returns true when it still needs its inverse DCT (not flat). One table
// look gives most codes with their values, often two; the rest take the longer ways, and with
// fewer than fast_bits bits buffered (next to a marker or the end of the block in memory) the
// byte-at-a-time reader.
[[gnu::always_inline]] inline bool decode_block_coefficients(std::int16_t* blk, const SlotTables& t, BitCursor& b) {
    const HuffmanTable& ac = *t.ac;
    const std::int16_t* quant = t.quant;
    ComponentSpec& f = *t.component;
    f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + dc_difference(b, *t.dc));
    std::int16_t dc = static_cast<std::int16_t>(f.dc_predictor * quant[0]);

    std::uint64_t c = look(b, ac);
    int rs = c != 0 ? -1 : symbol_the_long_way(b, ac);
    if (c != 0 ? ((c >> 8) & 0xFF) == 64 : (rs & 15) == 0 && (rs >> 4) != 15) {
        // End of block straight after DC: the block is flat, its samples all DC / 8.
        if (c != 0) b.skip(static_cast<int>(c & 0xFF));
        std::int16_t v = static_cast<std::int16_t>(dc >> 3);
        for (int k = 0; k < 64; ++k) blk[k] = v;
        return false;
    }
    std::memset(blk, 0, 64 * sizeof(std::int16_t));
    blk[0] = dc;

    int k = 1;
    for (;;) {
        while (c != 0) {  // codes and values in one look: one coefficient, often two
            b.skip(static_cast<int>(c & 0xFF));
            k += static_cast<int>((c >> 8) & 0xFF);
            if (k > 63) return true;  // an end of block, or a run past the block
            blk[zigzag_order[k]] = static_cast<std::int16_t>(static_cast<std::int16_t>(c >> 16) * quant[k]);
            if (++k > 63) return true;
            // The second, without a branch of its own when there is none.
            int used = static_cast<int>((c >> 32) & 0xFF);
            b.skip(used);
            k += static_cast<int>((c >> 40) & 0xFF);
            if (k > 63) return true;
            blk[zigzag_order[k]] = static_cast<std::int16_t>(static_cast<std::int16_t>(c >> 48) * quant[k]);
            k += used != 0;
            if (k > 63) return true;
            c = look(b, ac);
        }
        if (rs < 0) rs = symbol_the_long_way(b, ac);
        int r = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += r;
            unsigned bits = extra_bits_the_long_way(b, s);
            if (k > 63) return true;  // a run past the block: its value is dropped
            blk[zigzag_order[k]] = static_cast<std::int16_t>(extend(bits, s) * quant[k]);
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            return true;
        }
        if (k > 63) return true;
        rs = -1;
        c = look(b, ac);
    }
}

// Transforms the blocks of an MCU that need it, two at a time where the processor can.
struct PendingIdct {
    std::int16_t* block[4 * 4 * 4];  // an MCU may hold 48 blocks: three slots of 4 x 4
    int count = 0;
    void add(std::int16_t* b) { block[count++] = b; }
    void run() {
        int k = 0;
        if (state.plain_paths) {
            for (; k < count; ++k) idct_block(block[k]);
            return;
        }
        for (; k + 1 < count; k += 2) idct_two_blocks_fast(block[k], block[k + 1]);
        if (k < count) idct_block_fast(block[k]);
    }
};

[[gnu::always_inline]] inline void decode_blocks_of_slot(const SlotTables& t, int slot, int column, PendingIdct& pending,
                                                         BitCursor& b) {
    for (int v = 0; v < t.blocks_v; ++v)
        for (int h = 0; h < t.blocks_h; ++h) {
            std::int16_t* blk = state.coefficients.block[slot][column + h][v];
            if (decode_block_coefficients(blk, t, b)) pending.add(blk);
        }
}

// Reads a block's AC data without using it; the extra bits are dropped unextended.
[[gnu::always_inline]] inline void skip_ac(BitCursor& b, const HuffmanTable& ac) {
    int k = 1;
    for (;;) {
        for (;;) {
            if (b.count < 32) {
                if (state.plain_paths) break;
                b.refill();
            }
            const unsigned peek = b.peek_fast();
            // Several codes at once while the block cannot end among them but at an end of block.
            std::uint32_t run = ac.skip[peek];
            if (run != 0 && static_cast<int>(run & 0xFF) <= b.count && k + static_cast<int>((run >> 8) & 0xFF) <= 64) {
                b.skip(static_cast<int>(run & 0xFF));
                k += static_cast<int>((run >> 8) & 0xFF);
                if (k >= 64 || (run >> 16) != 0) return;
                continue;
            }
            std::uint64_t c = entry_within(ac.fast_ac[peek], b.count);
            if (c == 0) break;
            b.skip(static_cast<int>(c & 0xFF));
            k += static_cast<int>((c >> 8) & 0xFF) + 1;  // an end of block goes past 64
            if (k >= 64) return;
            int used = static_cast<int>((c >> 32) & 0xFF);
            b.skip(used);
            k += static_cast<int>((c >> 40) & 0xFF) + (used != 0);
            if (k >= 64) return;
        }
        int rs = symbol_the_long_way(b, ac);
        int s = rs & 15;
        if (s == 0) {
            if ((rs >> 4) != 15) return;
            k += 16;
        } else {
            k += (rs >> 4) + 1;
            extra_bits_the_long_way(b, s);
        }
        if (k >= 64) return;
    }
}

}  // namespace

void prepare_block_decoders() {
    for (int c = 0; c < state.mcu_slots; ++c) {
        const ScanComponent& sc = state.scan_components[c];
        SlotTables& t = slots[c];
        t.component = &state.frame_components[sc.frame_index];
        t.quant = state.quant_tables[t.component->quant_table].values;
        ready_huffman_table(state.dc_tables[sc.dc_table], TableClass::dc);
        ready_huffman_table(state.ac_tables[sc.ac_table], TableClass::ac);
        t.dc = &state.dc_tables[sc.dc_table];
        t.ac = &state.ac_tables[sc.ac_table];
        t.blocks_h = state.mcu_h[c];
        t.blocks_v = state.mcu_v[c];
    }
}

namespace {

// One MCU into block column `column` (0, or 1 for the second of a pair of one-block MCUs).
void decode_mcu_into(int column, PendingIdct& pending) {
    count_down_restart();
    BitCursor b = BitCursor::load();
    for (int c = 0; c < state.mcu_slots; ++c) decode_blocks_of_slot(slots[c], c, column, pending, b);
    b.store();
}

void decode_luma_mcu_into(int column, PendingIdct& pending) {
    count_down_restart();
    BitCursor b = BitCursor::load();
    decode_blocks_of_slot(slots[0], 0, column, pending, b);
    for (int c = 1; c < state.mcu_slots; ++c) {
        const SlotTables& t = slots[c];
        for (int n = t.blocks_h * t.blocks_v; n > 0; --n) {
            dc_difference(b, *t.dc);  // the same bits as the value's, which is not needed
            skip_ac(b, *t.ac);
        }
    }
    b.store();
}

}  // namespace

void decode_mcu_full() {
    PendingIdct pending;
    decode_mcu_into(0, pending);
    pending.run();
}

void decode_mcu_luma() {
    PendingIdct pending;
    decode_luma_mcu_into(0, pending);
    pending.run();
}

void decode_two_mcus_full() {
    PendingIdct pending;
    decode_mcu_into(0, pending);
    decode_mcu_into(1, pending);
    pending.run();
}

void decode_two_mcus_luma() {
    PendingIdct pending;
    decode_luma_mcu_into(0, pending);
    decode_luma_mcu_into(1, pending);
    pending.run();
}

void take_up_second_mcu() {
    for (int c = 0; c < state.mcu_slots; ++c)
        std::memcpy(state.coefficients.block[c][0][0], state.coefficients.block[c][1][0], 64 * sizeof(std::int16_t));
}

void decode_mcu_dc() {
    count_down_restart();
    BitCursor b = BitCursor::load();
    for (int c = 0; c < state.mcu_slots; ++c) {
        const SlotTables& t = slots[c];
        ComponentSpec& f = *t.component;
        for (int v = 0; v < t.blocks_v; ++v) {
            for (int h = 0; h < t.blocks_h; ++h) {
                f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + dc_difference(b, *t.dc));
                state.coefficients.block[c][h][v][0] =
                    static_cast<std::int16_t>(static_cast<std::int16_t>(f.dc_predictor * t.quant[0]) >> 3);
                skip_ac(b, *t.ac);
            }
        }
    }
    b.store();
}
