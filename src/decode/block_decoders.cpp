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
        std::uint32_t c = dc.fast_ac[peek];
        if (c != 0 && ((c >> 12) & 15) == 0) {  // category and value in one look
            state.bit_count -= static_cast<int>(c & 0xFF);
            return static_cast<std::int16_t>(c >> 16);
        }
    }
    int s = decode_huffman(dc);
    return extend(get_bits(s), s);
}

// AC coefficients while the buffer holds 32 bits or more, enough for any code and its extra
// bits, so no symbol needs a test of its own. Returns the position reached and the symbol in
// hand, or 64 when the block is complete.
inline int decode_ac_buffered(std::int16_t* blk, const SlotTables& t, int k, int& rs) {
    const HuffmanTable& ac = *t.ac;
    // The buffer lives in registers here; the state is brought up to date around every call.
    std::uint64_t buf = state.bit_buffer;
    int bc = state.bit_count;
    auto store = [&] {
        state.bit_buffer = buf;
        state.bit_count = bc;
    };
    auto load = [&] {
        buf = state.bit_buffer;
        bc = state.bit_count;
    };
    // One symbol and its extra bits; true when the block is finished.
    auto take = [&](int symbol) {
        int r = symbol >> 4, s = symbol & 15;
        if (s != 0) {
            k += r;
            if (bc < s) {
                store();
                ensure_bits(s);
                load();
            }
            bc -= s;
            unsigned bits = static_cast<unsigned>(buf >> bc) & bit_mask[s];
            if (k > 63) return true;  // a run past the block: its value is dropped
            blk[zigzag_order[k]] = static_cast<std::int16_t>(extend(bits, s) * t.quant[k]);
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            return true;
        }
        return k >= 64;
    };
    if (take(rs)) {
        store();
        return 64;
    }
    for (;;) {
        if (bc < 32) {
            store();
            refill_from_block();
            load();
            if (bc < 32) {
                rs = decode_huffman(ac);
                return k;
            }
        }
        unsigned peek = static_cast<unsigned>(buf >> (bc - fast_bits)) & ((1u << fast_bits) - 1);
        if (std::uint32_t c = ac.fast_ac[peek]; c != 0) {  // code and value in one look
            bc -= static_cast<int>(c & 0xFF);
            int run = (c >> 12) & 15, size = (c >> 8) & 15;
            if (size != 0) {
                k += run;
                if (k > 63) break;
                blk[zigzag_order[k]] = static_cast<std::int16_t>(static_cast<std::int16_t>(c >> 16) * t.quant[k]);
                ++k;
            } else if (run == 15) {
                k += 16;
            } else {
                break;
            }
            if (k >= 64) break;
            continue;
        }
        int symbol;
        if (unsigned e = ac.fast[peek]; e != 0) {
            bc -= static_cast<int>(e >> 8);
            symbol = static_cast<int>(e & 0xFF);
        } else {
            store();
            symbol = decode_huffman(ac);
            load();
        }
        if (take(symbol)) break;
    }
    store();
    return 64;
}

// Decodes one block; returns true when it still needs its inverse DCT (not flat).
bool decode_block_coefficients(std::int16_t* blk, const SlotTables& t) {
    ComponentSpec& f = *t.component;
    f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + decode_dc_difference(*t.dc));
    std::int16_t dc = static_cast<std::int16_t>(f.dc_predictor * t.quant[0]);

    int rs = decode_huffman(*t.ac);
    if ((rs & 15) == 0 && (rs >> 4) != 15) {
        // End of block straight after DC: the block is flat, its samples all DC / 8.
        std::int16_t v = static_cast<std::int16_t>(dc >> 3);
        for (int k = 0; k < 64; ++k) blk[k] = v;
        return false;
    }
    std::memset(blk, 0, 64 * sizeof(std::int16_t));
    blk[0] = dc;
    // Near a marker or the end of the block in memory, the symbols come through the
    // byte-at-a-time reader; the buffered loop takes over again as soon as it can.
    for (int k = 1; k < 64;) k = decode_ac_buffered(blk, t, k, rs);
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
        if (state.bit_count < 32) refill_from_block();
        if (state.bit_count >= 32) {
            unsigned peek = static_cast<unsigned>(state.bit_buffer >> (state.bit_count - fast_bits)) & ((1u << fast_bits) - 1);
            if (std::uint32_t c = ac.fast_ac[peek]; c != 0) {
                state.bit_count -= static_cast<int>(c & 0xFF);
                int run = (c >> 12) & 15, size = (c >> 8) & 15;
                if (size != 0) k += run + 1;
                else if (run == 15) k += 16;
                else return;
                continue;
            }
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
            int s = decode_huffman(*t.dc);
            ensure_bits(s);
            state.bit_count -= s;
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
