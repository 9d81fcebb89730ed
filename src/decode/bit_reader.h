// Entropy-coded data: bits most significant first, stuffed zero bytes removed, Huffman symbols,
// EXTEND and restart markers (T.81, F.2.2).
//
// Bytes enter bit_buffer early only from the block already in memory and never past a marker;
// give_back_unused_bytes() returns the whole bytes not yet used, so the input stands where a
// reader that fetches one byte at a time and only when needed would stand.
#pragma once

#include <cstdint>

#include "run/decoder_state.h"

extern const std::uint32_t bit_mask[17];
extern const std::uint32_t extend_threshold[17];
extern const std::int32_t extend_offset[17];

void fill_bits(int n);  // slow path: until bit_count >= n, one byte at a time

// The bit buffer and the input position, held in registers by the hot loops. The bits stand
// at the top of `buffer` here, so the next code is one shift away; below the `count` valid bits
// may lie copies of the bytes that follow, never anything else.
struct BitCursor {
    std::uint64_t buffer;
    int count;
    const std::uint8_t* next;
    long left;

    static BitCursor load() {
        std::uint64_t top = state.bit_count == 0 ? 0 : state.bit_buffer << (64 - state.bit_count);
        return {top, state.bit_count, state.input_next, state.input_left};
    }
    void store() const {
        state.bit_buffer = count == 0 ? 0 : buffer >> (64 - count);
        state.bit_count = count;
        state.input_next = next;
        state.input_left = left;
    }

    // Moves bytes from the block into the buffer while no marker is near; never reads a new
    // block. The caller has checked plain_paths.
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
        std::uint64_t x;
        __builtin_memcpy(&x, next, 8);
        x = __builtin_bswap64(x);
        std::uint64_t inv = ~x;
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
        int take = (63 - count) >> 3;
        buffer |= x >> count;  // the bytes past `take` are the ones that follow
        count += 8 * take;
        next += take;
        left -= take;
        return true;
    }

    unsigned peek_fast() const { return static_cast<unsigned>(buffer >> (64 - fast_bits)); }
    void skip(int n) {
        buffer <<= n;
        count -= n;
    }
    unsigned take_bits(int n) {  // n is 1 to 16
        auto v = static_cast<unsigned>(buffer >> (64 - n));
        skip(n);
        return v;
    }
};

// Moves bytes from the block into bit_buffer while no marker is near; never reads a new block.
inline void refill_from_block() {
    if (state.plain_paths) return;  // then bytes come one at a time, as they are needed
    BitCursor c = BitCursor::load();
    c.refill();
    c.store();
}

inline void ensure_bits(int n) {
    if (state.bit_count < n) {
        refill_from_block();
        if (state.bit_count < n) fill_bits(n);
    }
}

// The next n bits (0 to 16), first bit most significant.
inline unsigned get_bits(int n) {
    ensure_bits(n);
    state.bit_count -= n;
    return static_cast<unsigned>(state.bit_buffer >> state.bit_count) & bit_mask[n];
}

// EXTEND (T.81, F.2.2.1): the s bits v after magnitude category s as a signed value.
inline int extend(unsigned v, int s) {
    return static_cast<std::int16_t>(v < extend_threshold[s] ? static_cast<std::int32_t>(v) + extend_offset[s]
                                                             : static_cast<std::int32_t>(v));
}

int decode_huffman_slow(const HuffmanTable& t);

// DECODE (T.81, F.2.2.3): the next symbol, consuming exactly the bits of its code. A bit
// sequence that matches no code takes 17 bits and gives 0.
inline int decode_huffman(const HuffmanTable& t) {
    if (state.bit_count < 17) refill_from_block();
    if (state.bit_count < 17) return decode_huffman_slow(t);
    unsigned e = t.fast[(state.bit_buffer >> (state.bit_count - fast_bits)) & ((1u << fast_bits) - 1)];
    if (e != 0) {
        state.bit_count -= static_cast<int>(e >> 8);
        return static_cast<int>(e & 0xFF);
    }
    int i = t.shortest_minus_one > fast_bits ? t.shortest_minus_one : fast_bits;
    for (; i < 16; ++i) {
        auto v = static_cast<std::uint32_t>(state.bit_buffer >> (state.bit_count - (i + 1))) & bit_mask[i + 1];
        if (v < t.end_code[i]) {
            state.bit_count -= i + 1;
            return v < 1024 ? t.lookup[v] : t.symbols[t.value_offset[i] + v - t.first_code[i]];
        }
    }
    state.bit_count -= 17;
    return 0;
}

// Returns to the input the whole bytes fetched early and not used.
void give_back_unused_bytes();

// Consumes the restart marker due before this MCU and resets the decoding state.
void process_restart();

// The countdown run at the start of every MCU.
inline void count_down_restart() {
    if (state.restart_interval != 0 && --state.restart_countdown <= 0) process_restart();
}
