// The Huffman-coded part of one block (T.81, F.2.2.1 and F.2.2.2), written once for every reader
// of entropy-coded data: the one-thread decoder reading the file, and the workers reading chunks.
//
// A bit source says how the bits are held and what a code that matches nothing does; a sink
// says where the values go. A bit source has:
//   fast              whether the tables' shortcuts are used (false: a code a bit at a time)
//   look(table)       the coefficient entry for the next bits, 0 where there is none or it
//                     does not lie in the bits buffered
//   look_light(table) the same, where the source may leave its buffer as it stands
//   look_dc(table)    the same for a DC table: a DcEntry
//   symbol(table, s)  the next symbol the long way; false where no code matches and the source
//                     stops there rather than going on as the standard decoder does
//   extra(s)          the next s bits (1 to 16)
//   skip(n), peek_fast(), ready_for_runs(), holds(n), within(entry)  for reading past AC codes
// A sink has begin(dc) (the block is not flat: its coefficients follow), put(k, value) and
// put_if(k, value, present) (the value at zigzag position k, dequantized; put_if stores only
// where `present`, without a branch of its own).
#pragma once

#include <cstdint>

#include "decode/bit_reader.h"
#include "decode/huffman_tables.h"
#include "platform/builtins.h"

enum class BlockEnd {
    flat,      // an end of block straight after DC: every sample is DC / 8
    coded,     // AC values given to the sink
    no_match,  // a code matched nothing and the source stopped: the block is not decoded
};

// The DC difference of a block; false where no code matches and the source stopped.
template <class Bits>
TEMBRO_ALWAYS_INLINE bool decode_dc_difference(Bits& b, const HuffmanTable& dc, int& diff) {
    if (const int e = b.look_dc(dc); e != 0) {  // category and value in one look
        b.skip(DcEntry::bits(e));
        diff = DcEntry::value(e);
        return true;
    }
    int s;
    if (!b.symbol(dc, s)) return false;
    diff = s == 0 ? 0 : extend(b.extra(s), s);
    return true;
}

// The coefficients of one coefficient entry into the sink: one, or two where the entry holds a
// second. True where the block has ended (an end of block, or a run past it).
template <class Bits, class Sink>
TEMBRO_ALWAYS_INLINE bool take_entry(Bits& b, std::uint64_t c, int& k, const std::int16_t* quant, Sink& out) {
    namespace ce = CoefficientEntry;
    b.skip(ce::bits(c));
    k += ce::advance(c);
    if (k > 63) return true;
    out.put(k, static_cast<std::int16_t>(ce::value(c) * quant[k]));
    if (++k > 63) return true;
    // The second, without a branch of its own when there is none.
    std::uint64_t second = ce::second(c);
    b.skip(ce::bits(second));
    k += ce::advance(second);
    if (k > 63) return true;
    const bool present = ce::bits(second) != 0;
    out.put_if(k, static_cast<std::int16_t>(ce::value(second) * quant[k]), present);
    k += present;
    return k > 63;
}

// The AC codes of a block into the sink, dequantized by `quant` (zigzag order). One table look
// gives most codes with their values, often two; the rest take the source's longer ways. Every
// other look tops the buffer up: one top-up holds enough bits for the look after it.
template <class Bits, class Sink>
TEMBRO_ALWAYS_INLINE BlockEnd decode_ac_values(Bits& b, const HuffmanTable& ac, const std::int16_t* quant, std::int16_t dc,
                                               Sink& out) {
    namespace ce = CoefficientEntry;
    std::uint64_t c = b.look_light(ac);
    int rs = -1;
    if (c == 0 && !b.symbol(ac, rs)) return BlockEnd::no_match;
    if (c != 0 ? ce::advance(c) == ce::end_of_block : (rs & 15) == 0 && (rs >> 4) != 15) {
        if (c != 0) b.skip(ce::bits(c));
        return BlockEnd::flat;
    }
    out.begin(dc);
    int k = 1;
    for (;;) {
        while (c != 0) {  // codes and values in one look: one coefficient, often two
            if (take_entry(b, c, k, quant, out)) return BlockEnd::coded;
            c = b.look(ac);
            if (c == 0) break;
            if (take_entry(b, c, k, quant, out)) return BlockEnd::coded;
            c = b.look_light(ac);
        }
        if (rs < 0 && !b.symbol(ac, rs)) return BlockEnd::no_match;
        int r = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += r;
            unsigned bits = b.extra(s);
            if (k > 63) return BlockEnd::coded;  // a run past the block: its value is dropped
            out.put(k, static_cast<std::int16_t>(extend(bits, s) * quant[k]));
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            return BlockEnd::coded;
        }
        if (k > 63) return BlockEnd::coded;
        rs = -1;
        c = b.look(ac);
    }
}

// Reads past a block's AC codes without using them, several codes at a look where they fit;
// the extra bits are dropped unextended. False where no code matches and the source stopped.
template <class Bits>
TEMBRO_ALWAYS_INLINE bool skip_ac_values(Bits& b, const HuffmanTable& ac) {
    namespace ce = CoefficientEntry;
    int k = 1;
    for (;;) {
        if constexpr (Bits::fast) {
            for (;;) {
                b.ready_for_runs();
                const unsigned peek = b.peek_fast();
                // Several codes at once while the block cannot end among them but at an end of block.
                std::uint32_t run = ac.skip[peek];
                if (run != 0 && b.holds(SkipEntry::bits(run)) && k + SkipEntry::advance(run) <= 64) {
                    b.skip(SkipEntry::bits(run));
                    k += SkipEntry::advance(run);
                    if (k >= 64 || SkipEntry::ends_block(run)) return true;
                    continue;
                }
                std::uint64_t c = b.within(ac.fast_ac[peek]);
                if (c == 0) break;
                b.skip(ce::bits(c));
                k += ce::advance(c) + 1;  // an end of block goes past 64
                if (k >= 64) return true;
                std::uint64_t second = ce::second(c);
                b.skip(ce::bits(second));
                k += ce::advance(second) + (ce::bits(second) != 0);
                if (k >= 64) return true;
            }
        }
        int rs;
        if (!b.symbol(ac, rs)) return false;
        int s = rs & 15;
        if (s == 0) {
            if ((rs >> 4) != 15) return true;
            k += 16;
        } else {
            k += (rs >> 4) + 1;
            b.extra(s);
        }
        if (k >= 64) return true;
    }
}
