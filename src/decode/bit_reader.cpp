/*
 * Moves entropy-coded bytes one at a time from the input into the 64-bit register of the decoder
 * state and finds Huffman codes there bit by bit. Filling the register serves get_bits, which the
 * code search calls; the wide cursor of the header falls back on both after storing its registers.
 * A restart first returns the bytes fetched early, then reads the marker and clears what the
 * interval before it left behind.
 */
#include "decode/bit_reader.h"

#include "jpeg/input_buffer.h"
#include "platform/console.h"

// From s = 1 up the threshold is 2^(s-1): with s = 3, v = 5 stays 5, while v = 2 lies below 4 and
// becomes 2 - 7 = -5.
const std::uint32_t extend_threshold[17] = {0,   1,    2,    4,    8,    16,    32,    64,   128,
                                            256, 512,  1024, 2048, 4096, 8192, 16384, 32768};
const std::int32_t extend_offset[17] = {0,     -1,    -3,    -7,     -15,    -31,
                                        -63,   -127,  -255,  -511,   -1023,  -2047,
                                        -4095, -8191, -16383, -32767, 0};

void fill_bits(DecoderState& state, int n) {
    while (state.bit_count < n) {
        int b = fetch_byte(state);
        if (b == 0xFF) {
            int m = fetch_byte(state);
            if (m != 0) state.console->fail(Msg::marker_in_data, {m});
        }
        // With 10 bits held the shift is 46, which puts the byte directly below them.
        state.bit_buffer |= static_cast<std::uint64_t>(b) << (56 - state.bit_count);
        state.bit_count += 8;
    }
}

int decode_huffman(DecoderState& state, const HuffmanTable& t) {
    int i = t.shortest_minus_one;
    std::uint32_t v = get_bits(state, i + 1);
    while (i < 16) {
        if (v < t.end_code[i]) break;
        v = v * 2 + get_bits(state, 1);
        ++i;
    }
    if (i == 16) return 0;
    // Canonical codes grow in value with their length, so v alone, without its length, is enough
    // to index lookup.
    return v < 1024 ? t.lookup[v] : t.symbols[t.value_offset[i] + v - t.first_code[i]];
}

void give_back_unused_bytes(DecoderState& state) {
    const int whole_bytes = state.bit_count >> 3;
    // Of 21 bits held, two bytes go back and 5 bits stay.
    state.bit_count &= 7;
    // Only the bits still to be used stay: what lay below them came from the bytes given back.
    state.bit_buffer = state.bit_count == 0 ? 0 : state.bit_buffer & ~(~std::uint64_t{0} >> state.bit_count);
    for (int whole = whole_bytes; whole > 0; --whole) {
        // A stuffed 0xFF 0x00 pair gave one byte of bits.
        bool pair = state.input_next - state.input_buffer >= 2 && state.input_next[-1] == 0 &&
                    state.input_next[-2] == 0xFF;
        int back = pair ? 2 : 1;
        state.input_next -= back;
        state.input_left += back;
    }
}

void report_restart(DecoderState& state, int n) {
    if (state.info_level >= 5) state.console->say(Msg::restart_trace, {n});
}

void process_restart(DecoderState& state) {
    give_back_unused_bytes(state);
    int m = read_marker_code(state);
    if (m < 0xD0 || m > 0xD7) state.console->fail(Msg::unexpected_marker_in_data, {m});
    report_restart(state, m - 0xD0);
    // The countdown is lowered before it is tested, so an interval of 4 meets the next marker just
    // before the fifth MCU from here.
    state.restart_countdown = state.restart_interval;
    state.bit_count = 0;
    state.bit_buffer = 0;
    for (int c = 0; c < state.component_count && c < 4; ++c) state.frame_components[c].dc_predictor = 0;
}
