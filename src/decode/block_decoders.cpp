#include "decode/block_decoders.h"

#include <cstring>

#include "decode/bit_reader.h"
#include "decode/huffman_tables.h"
#include "decode/quant_tables.h"
#include "platform/builtins.h"

namespace {

namespace ce = CoefficientEntry;

struct SlotTables {
    ComponentSpec* component;
    const std::int16_t* quant;
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    int blocks_h;  // blocks across and down of the slot in one MCU
    int blocks_v;
};

// What the decoders of the current scan read; set once per scan.
struct ScanTables {
    SlotTables slots[4];
    IdctKernel idct;
    IdctPairKernel idct_pair;
};

ScanTables scan;

// Everything below is inlined into the MCU decoders, so the cursor stays in registers.

// The part of a coefficient entry that the bits buffered hold. Next to a marker or the end of
// the block in memory fewer than fast_bits bits may be left: enough for a short code, not for
// what the look saw past them.
TEMBRO_ALWAYS_INLINE std::uint64_t entry_within(std::uint64_t e, int count) {
    if (ce::bits(e) > count) return 0;
    if (ce::bits(e) + ce::bits(ce::second(e)) > count) return ce::first(e);
    return e;
}

// A coefficient entry for the next bits; 0 when there is none, when the bits buffered do not
// hold it, and always in the plain form. The buffer is topped up at every look where it can be:
// that test almost always passes, where a test of the bits left is often mispredicted.
template <bool wide>
TEMBRO_ALWAYS_INLINE std::uint64_t look(BitCursor& b, const HuffmanTable& table) {
    if constexpr (!wide) {
        return 0;
    } else {
        if (b.top_up()) return table.fast_ac[b.peek_fast()];
        if (b.count < 32) {
            b.refill();
            if (b.count < fast_bits) return entry_within(table.fast_ac[b.peek_fast()], b.count);
        }
        return table.fast_ac[b.peek_fast()];
    }
}

// A code longer than fast_bits bits, or one that matches nothing (17 bits, symbol 0), with at
// least 17 bits buffered.
TEMBRO_ALWAYS_INLINE int long_code(BitCursor& b, const HuffmanTable& t) {
    int length;
    int symbol = long_code_symbol(b.buffer, t, length);
    if (symbol < 0) {
        b.skip(17);
        return 0;
    }
    b.skip(length);
    return symbol;
}

// A symbol that no coefficient entry gave. With few bits buffered, the byte-at-a-time reader,
// with the cursor put back and taken up again around it.
template <bool wide>
TEMBRO_ALWAYS_INLINE int symbol_the_long_way(BitCursor& b, const HuffmanTable& table) {
    if constexpr (wide) {
        if (b.count < 17) b.refill();
        if (unsigned e = table.fast[b.peek_fast()]; e != 0 && SymbolEntry::length(e) <= b.count) {
            b.skip(SymbolEntry::length(e));
            return SymbolEntry::symbol(e);
        }
        if (b.count >= 17) return long_code(b, table);
    }
    b.store();
    int symbol = decode_huffman(table);
    b = BitCursor::load();
    return symbol;
}

template <bool wide>
TEMBRO_ALWAYS_INLINE unsigned extra_bits_the_long_way(BitCursor& b, int s) {
    if (b.count < s) {
        if constexpr (wide) b.refill();
        if (b.count < s) {
            b.store();
            fill_bits(s);
            b = BitCursor::load();
        }
    }
    return b.take_bits(s);
}

template <bool wide>
TEMBRO_ALWAYS_INLINE int dc_difference(BitCursor& b, const HuffmanTable& dc) {
    if (std::uint64_t c = ce::first(look<wide>(b, dc)); c != 0) {  // category and value in one look
        b.skip(ce::bits(c));
        return ce::value(c);
    }
    int s = symbol_the_long_way<wide>(b, dc);
    return s == 0 ? 0 : extend(extra_bits_the_long_way<wide>(b, s), s);
}

// Decodes one block; returns true when it still needs its inverse DCT (not flat). One table
// look gives most codes with their values, often two; the rest take the longer ways, and with
// few bits buffered (next to a marker or the end of the block in memory) the byte-at-a-time
// reader.
template <bool wide>
TEMBRO_ALWAYS_INLINE bool decode_block_coefficients(std::int16_t* blk, const SlotTables& t, BitCursor& b) {
    const HuffmanTable& ac = *t.ac;
    const std::int16_t* quant = t.quant;
    ComponentSpec& f = *t.component;
    f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + dc_difference<wide>(b, *t.dc));
    std::int16_t dc = static_cast<std::int16_t>(f.dc_predictor * quant[0]);

    std::uint64_t c = look<wide>(b, ac);
    int rs = c != 0 ? -1 : symbol_the_long_way<wide>(b, ac);
    if (c != 0 ? ce::advance(c) == ce::end_of_block : (rs & 15) == 0 && (rs >> 4) != 15) {
        // End of block straight after DC: the block is flat, its samples all DC / 8.
        if (c != 0) b.skip(ce::bits(c));
        std::int16_t v = static_cast<std::int16_t>(dc >> 3);
        for (int k = 0; k < 64; ++k) blk[k] = v;
        return false;
    }
    std::memset(blk, 0, 64 * sizeof(std::int16_t));
    blk[0] = dc;

    int k = 1;
    for (;;) {
        while (c != 0) {  // codes and values in one look: one coefficient, often two
            b.skip(ce::bits(c));
            k += ce::advance(c);
            if (k > 63) return true;  // an end of block, or a run past the block
            blk[zigzag_order[k]] = static_cast<std::int16_t>(ce::value(c) * quant[k]);
            if (++k > 63) return true;
            // The second, without a branch of its own when there is none.
            std::uint64_t second = ce::second(c);
            b.skip(ce::bits(second));
            k += ce::advance(second);
            if (k > 63) return true;
            blk[zigzag_order[k]] = static_cast<std::int16_t>(ce::value(second) * quant[k]);
            k += ce::bits(second) != 0;
            if (k > 63) return true;
            c = look<wide>(b, ac);
        }
        if (rs < 0) rs = symbol_the_long_way<wide>(b, ac);
        int r = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += r;
            unsigned bits = extra_bits_the_long_way<wide>(b, s);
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
        c = look<wide>(b, ac);
    }
}

// The blocks of an MCU that need their inverse DCT, transformed two at a time.
struct PendingIdct {
    std::int16_t* block[4 * 4 * 4];  // an MCU may hold 48 blocks: three slots of 4 x 4
    int count = 0;
    void add(std::int16_t* b) { block[count++] = b; }
    void run() {
        int k = 0;
        for (; k + 1 < count; k += 2) scan.idct_pair(block[k], block[k + 1]);
        if (k < count) scan.idct(block[k]);
    }
};

template <bool wide>
TEMBRO_ALWAYS_INLINE void decode_blocks_of_slot(CoefficientBuffer& mcu, int slot, PendingIdct& pending, BitCursor& b) {
    const SlotTables& t = scan.slots[slot];
    for (int v = 0; v < t.blocks_v; ++v)
        for (int h = 0; h < t.blocks_h; ++h) {
            std::int16_t* blk = mcu.block[slot][h][v];
            if (decode_block_coefficients<wide>(blk, t, b)) pending.add(blk);
        }
}

// Reads a block's AC data without using it; the extra bits are dropped unextended.
template <bool wide>
TEMBRO_ALWAYS_INLINE void skip_ac(BitCursor& b, const HuffmanTable& ac) {
    int k = 1;
    for (;;) {
        if constexpr (wide) {
            for (;;) {
                if (b.count < 32) b.refill();
                const unsigned peek = b.peek_fast();
                // Several codes at once while the block cannot end among them but at an end of block.
                std::uint32_t run = ac.skip[peek];
                if (run != 0 && SkipEntry::bits(run) <= b.count && k + SkipEntry::advance(run) <= 64) {
                    b.skip(SkipEntry::bits(run));
                    k += SkipEntry::advance(run);
                    if (k >= 64 || SkipEntry::ends_block(run)) return;
                    continue;
                }
                std::uint64_t c = entry_within(ac.fast_ac[peek], b.count);
                if (c == 0) break;
                b.skip(ce::bits(c));
                k += ce::advance(c) + 1;  // an end of block goes past 64
                if (k >= 64) return;
                std::uint64_t second = ce::second(c);
                b.skip(ce::bits(second));
                k += ce::advance(second) + (ce::bits(second) != 0);
                if (k >= 64) return;
            }
        }
        int rs = symbol_the_long_way<wide>(b, ac);
        int s = rs & 15;
        if (s == 0) {
            if ((rs >> 4) != 15) return;
            k += 16;
        } else {
            k += (rs >> 4) + 1;
            extra_bits_the_long_way<wide>(b, s);
        }
        if (k >= 64) return;
    }
}

template <bool wide>
void decode_mcu_into(CoefficientBuffer& mcu, PendingIdct& pending) {
    count_down_restart();
    BitCursor b = BitCursor::load();
    for (int c = 0; c < state.mcu_slots; ++c) decode_blocks_of_slot<wide>(mcu, c, pending, b);
    b.store();
}

template <bool wide>
void decode_luma_mcu_into(CoefficientBuffer& mcu, PendingIdct& pending) {
    count_down_restart();
    BitCursor b = BitCursor::load();
    decode_blocks_of_slot<wide>(mcu, 0, pending, b);
    for (int c = 1; c < state.mcu_slots; ++c) {
        const SlotTables& t = scan.slots[c];
        for (int n = t.blocks_h * t.blocks_v; n > 0; --n) {
            dc_difference<wide>(b, *t.dc);  // the same bits as the value's, which is not needed
            skip_ac<wide>(b, *t.ac);
        }
    }
    b.store();
}

}  // namespace

void prepare_block_decoders(bool interleaved, const Kernels& kernels) {
    scan.idct = kernels.idct;
    scan.idct_pair = kernels.idct_pair;
    for (int c = 0; c < state.mcu_slots; ++c) {
        const ScanComponent& sc = state.scan_components[c];
        SlotTables& t = scan.slots[c];
        t.component = &state.frame_components[sc.frame_index];
        t.quant = state.quant_tables[t.component->quant_table].values;
        ready_huffman_table(state.dc_tables[sc.dc_table], TableClass::dc);
        ready_huffman_table(state.ac_tables[sc.ac_table], TableClass::ac);
        t.dc = &state.dc_tables[sc.dc_table];
        t.ac = &state.ac_tables[sc.ac_table];
        t.blocks_h = interleaved ? t.component->h_factor : 1;
        t.blocks_v = interleaved ? t.component->v_factor : 1;
    }
}

template <bool wide>
void decode_mcu_full(CoefficientBuffer& mcu) {
    PendingIdct pending;
    decode_mcu_into<wide>(mcu, pending);
    pending.run();
}

template <bool wide>
void decode_mcu_luma(CoefficientBuffer& mcu) {
    PendingIdct pending;
    decode_luma_mcu_into<wide>(mcu, pending);
    pending.run();
}

template <bool wide>
void decode_two_mcus_full(CoefficientBuffer& first, CoefficientBuffer& second) {
    PendingIdct pending;
    decode_mcu_into<wide>(first, pending);
    decode_mcu_into<wide>(second, pending);
    pending.run();
}

template <bool wide>
void decode_two_mcus_luma(CoefficientBuffer& first, CoefficientBuffer& second) {
    PendingIdct pending;
    decode_luma_mcu_into<wide>(first, pending);
    decode_luma_mcu_into<wide>(second, pending);
    pending.run();
}

template <bool wide>
void decode_mcu_dc(CoefficientBuffer& mcu) {
    count_down_restart();
    BitCursor b = BitCursor::load();
    for (int c = 0; c < state.mcu_slots; ++c) {
        const SlotTables& t = scan.slots[c];
        ComponentSpec& f = *t.component;
        for (int v = 0; v < t.blocks_v; ++v) {
            for (int h = 0; h < t.blocks_h; ++h) {
                f.dc_predictor = static_cast<std::int16_t>(f.dc_predictor + dc_difference<wide>(b, *t.dc));
                mcu.block[c][h][v][0] = static_cast<std::int16_t>(static_cast<std::int16_t>(f.dc_predictor * t.quant[0]) >> 3);
                skip_ac<wide>(b, *t.ac);
            }
        }
    }
    b.store();
}

template void decode_mcu_full<false>(CoefficientBuffer&);
template void decode_mcu_full<true>(CoefficientBuffer&);
template void decode_mcu_luma<false>(CoefficientBuffer&);
template void decode_mcu_luma<true>(CoefficientBuffer&);
template void decode_mcu_dc<false>(CoefficientBuffer&);
template void decode_mcu_dc<true>(CoefficientBuffer&);
template void decode_two_mcus_full<false>(CoefficientBuffer&, CoefficientBuffer&);
template void decode_two_mcus_full<true>(CoefficientBuffer&, CoefficientBuffer&);
template void decode_two_mcus_luma<false>(CoefficientBuffer&, CoefficientBuffer&);
template void decode_two_mcus_luma<true>(CoefficientBuffer&, CoefficientBuffer&);
