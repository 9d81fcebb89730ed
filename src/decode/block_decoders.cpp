#include "decode/block_decoders.h"

#include <cstring>

#include "decode/bit_reader.h"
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

inline int decode_dc_difference(const HuffmanTable& dc) {
    if (state.bit_count < 32) refill_from_block();
    if (state.bit_count >= fast_bits) {
        unsigned peek = static_cast<unsigned>(state.bit_buffer >> (state.bit_count - fast_bits)) & ((1u << fast_bits) - 1);
        if (auto c = static_cast<std::uint32_t>(dc.fast_ac[peek]); c != 0) {  // category and value in one look
            state.bit_count -= static_cast<int>(c & 0xFF);
            return static_cast<std::int16_t>(c >> 16);
        }
    }
    int s = decode_huffman(dc);
    return extend(get_bits(s), s);
}

// Decodes one block; returns true when it still needs its inverse DCT (not flat). While the
// buffer holds 32 bits or more, enough for any code and its extra bits, a symbol needs no test
// of its own and one table look gives most codes with their values; near a marker or the end
// of the block in memory, symbols come through the byte-at-a-time reader instead.
bool decode_block_coefficients(std::int16_t* blk, const SlotTables& t) {
    const HuffmanTable& ac = *t.ac;
    const std::int16_t* quant = t.quant;
    const bool buffered = !state.plain_paths;
    BitCursor b = BitCursor::load();
    // A fast-table entry for the next bits, 0 when there is none or too few bits are buffered.
    auto look = [&](const HuffmanTable& table) -> std::uint64_t {
        if (!buffered) return 0;
        if (b.count < 32) {
            b.refill();
            if (b.count < 32) return 0;
        }
        return table.fast_ac[b.peek_fast()];
    };
    // A symbol the fast entries do not give, with its code consumed.
    auto symbol_the_long_way = [&]() {
        if (b.count >= 32) {
            if (unsigned e = ac.fast[b.peek_fast()]; e != 0) {
                b.skip(static_cast<int>(e >> 8));
                return static_cast<int>(e & 0xFF);
            }
        }
        b.store();
        int symbol = decode_huffman(ac);
        b = BitCursor::load();
        return symbol;
    };

    int diff;
    if (auto c = static_cast<std::uint32_t>(look(*t.dc)); c != 0) {  // category and value in one look
        b.skip(static_cast<int>(c & 0xFF));
        diff = static_cast<std::int16_t>(c >> 16);
    } else {
        b.store();
        diff = decode_dc_difference(*t.dc);
        b = BitCursor::load();
    }
    ComponentSpec& f = *t.component;
    f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + diff);
    std::int16_t dc = static_cast<std::int16_t>(f.dc_predictor * quant[0]);

    std::uint64_t c = look(ac);
    int rs = c != 0 ? -1 : symbol_the_long_way();
    if (c != 0 ? ((c >> 8) & 0xFF) == 64 : (rs & 15) == 0 && (rs >> 4) != 15) {
        // End of block straight after DC: the block is flat, its samples all DC / 8.
        if (c != 0) b.skip(static_cast<int>(c & 0xFF));
        b.store();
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
            if (k > 63) goto done;  // an end of block, or a run past the block
            blk[zigzag_order[k]] = static_cast<std::int16_t>(static_cast<std::int16_t>(c >> 16) * quant[k]);
            if (++k > 63) goto done;
            // The second, without a branch of its own when there is none.
            int used = static_cast<int>((c >> 32) & 0xFF);
            b.skip(used);
            k += static_cast<int>((c >> 40) & 0xFF);
            if (k > 63) goto done;
            blk[zigzag_order[k]] = static_cast<std::int16_t>(static_cast<std::int16_t>(c >> 48) * quant[k]);
            k += used != 0;
            if (k > 63) goto done;
            c = look(ac);
        }
        if (rs < 0) rs = symbol_the_long_way();
        {
            int r = rs >> 4, s = rs & 15;
            if (s != 0) {
                k += r;
                if (b.count < s) {
                    b.store();
                    ensure_bits(s);
                    b = BitCursor::load();
                }
                unsigned bits = b.take_bits(s);
                if (k > 63) goto done;  // a run past the block: its value is dropped
                blk[zigzag_order[k]] = static_cast<std::int16_t>(extend(bits, s) * quant[k]);
                ++k;
            } else if (r == 15) {
                k += 16;
            } else {
                goto done;
            }
            if (k > 63) goto done;
        }
        rs = -1;
        c = look(ac);
    }
done:
    b.store();
    return true;
}

// Transforms the blocks of an MCU that need it, two at a time where the processor can.
struct PendingIdct {
    std::int16_t* block[16];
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

void decode_blocks_of_slot(const SlotTables& t, int slot, PendingIdct& pending) {
    for (int v = 0; v < t.blocks_v; ++v)
        for (int h = 0; h < t.blocks_h; ++h) {
            std::int16_t* blk = state.coefficients.block[slot][h][v];
            if (decode_block_coefficients(blk, t)) pending.add(blk);
        }
}

// Reads a block's AC data without using it; the extra bits are dropped unextended. While 32
// bits are buffered, one table look gives each symbol's code and extra bits together.
void skip_ac(const HuffmanTable& ac) {
    int k = 1;
    while (k < 64) {
        if (!state.plain_paths) {
            BitCursor b = BitCursor::load();
            for (;;) {
                if (b.count < 32) {
                    b.refill();
                    if (b.count < 32) break;
                }
                std::uint64_t c = ac.fast_ac[b.peek_fast()];
                if (c == 0) break;
                b.skip(static_cast<int>(c & 0xFF));
                k += static_cast<int>((c >> 8) & 0xFF) + 1;  // an end of block goes past 64
                if (k >= 64) break;
                int used = static_cast<int>((c >> 32) & 0xFF);
                b.skip(used);
                k += static_cast<int>((c >> 40) & 0xFF) + (used != 0);
                if (k >= 64) break;
            }
            b.store();
            if (k >= 64) return;
        }
        int rs = decode_huffman(ac);
        int s = rs & 15;
        if (s == 0) {
            if ((rs >> 4) != 15) return;
            k += 16;
        } else {
            k += (rs >> 4) + 1;
            ensure_bits(s);
            state.bit_count -= s;
        }
    }
}

}  // namespace

void prepare_block_decoders() {
    for (int c = 0; c < state.mcu_slots; ++c) {
        const ScanComponent& sc = state.scan_components[c];
        SlotTables& t = slots[c];
        t.component = &state.frame_components[sc.frame_index];
        t.quant = state.quant_tables[t.component->quant_table].values;
        t.dc = &state.dc_tables[sc.dc_table];
        t.ac = &state.ac_tables[sc.ac_table];
        t.blocks_h = state.mcu_h[c];
        t.blocks_v = state.mcu_v[c];
    }
}

void decode_mcu_full() {
    count_down_restart();
    PendingIdct pending;
    for (int c = 0; c < state.mcu_slots; ++c) decode_blocks_of_slot(slots[c], c, pending);
    pending.run();
}

void decode_mcu_luma() {
    count_down_restart();
    PendingIdct pending;
    decode_blocks_of_slot(slots[0], 0, pending);
    pending.run();
    for (int c = 1; c < state.mcu_slots; ++c) {
        const SlotTables& t = slots[c];
        for (int n = t.blocks_h * t.blocks_v; n > 0; --n) {
            decode_dc_difference(*t.dc);  // the same bits as the value's, which is not needed
            skip_ac(*t.ac);
        }
    }
}

void decode_mcu_dc() {
    count_down_restart();
    for (int c = 0; c < state.mcu_slots; ++c) {
        const SlotTables& t = slots[c];
        ComponentSpec& f = *t.component;
        for (int v = 0; v < t.blocks_v; ++v) {
            for (int h = 0; h < t.blocks_h; ++h) {
                f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + decode_dc_difference(*t.dc));
                state.coefficients.block[c][h][v][0] =
                    static_cast<std::int16_t>(static_cast<std::int16_t>(f.dc_predictor * t.quant[0]) >> 3);
                skip_ac(*t.ac);
            }
        }
    }
}
