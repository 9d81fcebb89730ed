// Entropy-coded data: bits most significant first, stuffed zero bytes removed, Huffman symbols,
// EXTEND and restart markers (T.81, F.2.2).
//
// The bits stand at the top of bit_buffer, so the next code is one shift away; below the
// bit_count valid bits may lie copies of the bytes that follow, never anything else. Bytes enter
// early only from the block already in memory and never past a marker; give_back_unused_bytes(state)
// returns the whole bytes not yet used, so the input stands where a reader that fetches one byte
// at a time and only when needed would stand.
#pragma once

#include <cstdint>

#include "decode/huffman_tables.h"
#include "platform/builtins.h"
#include "state/decoder_state.h"

// EXTEND (T.81, F.2.2.1): the s bits v after magnitude category s (0 to 16) as a signed value.
// Category 16 has no offset: its 16 bits are the value as they stand.
extern const std::uint32_t extend_threshold[17];
extern const std::int32_t extend_offset[17];
inline int extend(unsigned v, int s) {
    return static_cast<std::int16_t>(v < extend_threshold[s] ? static_cast<std::int32_t>(v) + extend_offset[s]
                                                             : static_cast<std::int32_t>(v));
}

// The byte-at-a-time reader, on the record's registers.
void fill_bits(DecoderState& state, int n);  // until bit_count >= n (n at most 17); a marker ends the run
// The next n bits (0 to 16), first bit most significant.
inline unsigned get_bits(DecoderState& state, int n) {
    if (n == 0) return 0;
    if (state.bit_count < n) fill_bits(state, n);
    auto v = static_cast<unsigned>(state.bit_buffer >> (64 - n));
    state.bit_buffer <<= n;
    state.bit_count -= n;
    return v;
}
// DECODE (T.81, F.2.2.3), a bit at a time: the next symbol, consuming exactly the bits of its
// code. A bit sequence that matches no code takes 17 bits and gives 0.
int decode_huffman(DecoderState& state, const HuffmanTable& t);

// The same registers held in a local by the hot loops, so that they stay in registers for a
// whole MCU. load() and store() move them between the record and the loop.
struct BitCursor {
    std::uint64_t buffer;
    int count;
    const std::uint8_t* next;
    long left;

    static BitCursor load(const DecoderState& state) { return {state.bit_buffer, state.bit_count, state.input_next, state.input_left}; }
    void store(DecoderState& state) const {
        state.bit_buffer = buffer;
        state.bit_count = count;
        state.input_next = next;
        state.input_left = left;
    }

    // Moves bytes from the block into the buffer while no marker is near; never reads a new
    // block.
    void refill() {
        while (count < 56) {
            if (top_up()) return;
            if (left <= 0) return;
            std::uint8_t b = next[0];
            if (b == 0xFF) {
                if (left < 2 || next[1] != 0) return;  // marker, or unknown yet
                next += 2;
                left -= 2;
            } else {
                next += 1;
                left -= 1;
            }
            buffer |= static_cast<std::uint64_t>(b) << (56 - count);
            count += 8;
        }
    }

    // Tops the buffer up to 56 bits or more from the next 8 bytes when none of them is 0xFF and
    // they lie in the block; false, with nothing done, otherwise. Its test almost always passes,
    // so it costs no misprediction, unlike a test of the bits left.
    bool top_up() {
        if (left < 8) return false;
        std::uint64_t x = load_be64(next);
        // A byte of x is 0xFF exactly where that byte of ~x is zero; the classic test for a zero
        // byte, (v - 0x01..01) & ~v & 0x80..80, is non-zero exactly when v has one.
        std::uint64_t inv = ~x;
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
        const long take = (63 - count) >> 3;  // whole bytes that fit below the valid bits
        buffer |= x >> count;  // the bytes past `take` are the ones that follow
        count |= 56;  // count + 8 * take, for count below 64
        next += take;
        left -= take;
        return true;
    }

    unsigned peek_fast() const { return static_cast<unsigned>(buffer >> (64 - fast_bits)); }
    unsigned peek(int n) const { return static_cast<unsigned>(buffer >> (64 - n)); }  // n is 1 to 17
    void skip(int n) {
        buffer <<= n;
        count -= n;
    }
    unsigned take_bits(int n) {  // n is 1 to 16
        unsigned v = peek(n);
        skip(n);
        return v;
    }
};

// The cursor as the bit source of the entropy core: `wide` reads eight bytes at a load and
// decodes through the tables' shortcuts; the plain form reads a byte and decodes a code a bit
// at a time. A code that matches nothing takes 17 bits and gives symbol 0, as DECODE does, and
// bits needed past a marker end the run there (fill_bits), so a block is always decoded.
template <bool wide>
struct StreamBits : BitCursor {
    static constexpr bool fast = wide;
    // Where the record whose registers the cursor holds is named (the scan tables' first field):
    // the slow paths work on the registers there. The name's address is the tables' own, which
    // the decoders hold already, so the cursor takes no register of its own for it.
    DecoderState* const* record;

    // The part of a coefficient entry that the bits buffered hold. Next to a marker or the end
    // of the block in memory fewer than fast_bits bits may be left: enough for a short code,
    // not for what the look saw past them.
    TEMBRO_ALWAYS_INLINE std::uint64_t within(std::uint64_t e) const {
        namespace ce = CoefficientEntry;
        if (ce::bits(e) > count) return 0;
        if (ce::bits(e) + ce::bits(ce::second(e)) > count) return ce::first(e);
        return e;
    }
    TEMBRO_ALWAYS_INLINE bool holds(int n) const { return n <= count; }
    TEMBRO_ALWAYS_INLINE void ready_for_runs() {
        if (count < 32) refill();
    }

    // The buffer is topped up at a look wherever it can be: that test almost always passes,
    // where a test of the bits left is often mispredicted. A look takes at most fast_bits bits,
    // so after a top-up the next look almost always finds them: its table entry is then read
    // before the top-up, which adds only bits below them, and the two overlap.
    template <class Entry>
    TEMBRO_ALWAYS_INLINE Entry look_in(const Entry* entries, bool& short_of_bits) {
        if (count >= fast_bits) [[likely]] {
            const Entry e = entries[peek_fast()];
            if (!top_up() && count < 32) refill();
            short_of_bits = false;
            return e;
        }
        refill();
        short_of_bits = true;  // the entry may need more bits than are buffered
        return entries[peek_fast()];
    }
    TEMBRO_ALWAYS_INLINE std::uint64_t look(const HuffmanTable& table) {
        if constexpr (!wide) {
            return 0;
        } else {
            bool short_of_bits;
            const std::uint64_t e = look_in(table.fast_ac, short_of_bits);
            return short_of_bits ? within(e) : e;
        }
    }
    // The DcEntry for the next bits, 0 where there is none or it does not lie in the bits buffered.
    TEMBRO_ALWAYS_INLINE int look_dc(const HuffmanTable& table) {
        if constexpr (!wide) {
            return 0;
        } else {
            bool short_of_bits;
            const int e = look_in(table.fast_dc, short_of_bits);
            return short_of_bits && DcEntry::bits(e) > count ? 0 : e;
        }
    }

    // The same entry without topping the buffer up, where enough bits are buffered that the
    // look needs none: after a top-up, the look before took at most fast_bits of its 56.
    TEMBRO_ALWAYS_INLINE std::uint64_t look_light(const HuffmanTable& table) {
        if constexpr (wide) {
            if (count >= 32) [[likely]]
                return table.fast_ac[peek_fast()];
        }
        return look(table);
    }

    // A symbol that no coefficient entry gave. With few bits buffered, the byte-at-a-time
    // reader, with the cursor put back and taken up again around it.
    TEMBRO_ALWAYS_INLINE bool symbol(const HuffmanTable& table, int& symbol) {
        if constexpr (wide) {
            if (count < 17) refill();
            if (unsigned e = table.fast[peek_fast()]; e != 0 && SymbolEntry::length(e) <= count) {
                skip(SymbolEntry::length(e));
                symbol = SymbolEntry::symbol(e);
                return true;
            }
            if (count >= 17) {  // a code longer than fast_bits bits, or one that matches nothing
                int length;
                symbol = long_code_symbol(buffer, table, length);
                if (symbol < 0) {
                    skip(17);
                    symbol = 0;
                } else {
                    skip(length);
                }
                return true;
            }
        }
        store(**record);
        symbol = decode_huffman(**record, table);
        static_cast<BitCursor&>(*this) = BitCursor::load(**record);
        return true;
    }

    TEMBRO_ALWAYS_INLINE unsigned extra(int s) {
        if (count < s) {
            if constexpr (wide) refill();
            if (count < s) {
                store(**record);
                fill_bits(**record, s);
                static_cast<BitCursor&>(*this) = BitCursor::load(**record);
            }
        }
        return take_bits(s);
    }
};

// Returns to the input the whole bytes fetched early and not used.
void give_back_unused_bytes(DecoderState& state);

// The -i5 line of restart marker n (0 to 7), wherever the row that meets it is decoded.
void report_restart(DecoderState& state, int n);

// Consumes the restart marker due before this MCU and resets the decoding state.
void process_restart(DecoderState& state);

// The countdown run at the start of every MCU.
inline void count_down_restart(DecoderState& state) {
    if (state.restart_interval != 0 && --state.restart_countdown <= 0) process_restart(state);
}
