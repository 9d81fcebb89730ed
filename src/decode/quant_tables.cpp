/*
 * Reads the tables of a DQT segment into state.quant_tables and holds the two zigzag maps. Values
 * are stored times 16 in the order they arrive, and a table defined again is overwritten.
 */
#include "decode/quant_tables.h"

#include "jpeg/input_buffer.h"
#include "platform/console.h"

const std::uint8_t zigzag_order[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Position 2 is row 1, column 0, so zigzag_order[2] is 8 and zigzag_position[8] is 2.
const std::uint8_t zigzag_position[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

void read_dqt_segment() {
    unsigned n = read_strict_body(Msg::dqt_too_long);
    if (state.info_level >= 2) say(Msg::dqt_length, {n});
    const std::uint8_t* p = state.segment_buffer;
    unsigned r = n;
    // An 8-bit table takes 65 bytes, so 130 bytes hold two; a rest of 64 bytes or fewer is
    // ignored.
    while (r > 64) {
        int precision = p[0] >> 4;
        int number = p[0] & 15;
        if (number > 3) fail(Msg::bad_quant_number, {number});
        QuantTable& t = state.quant_tables[number];
        if (precision == 0) {
            for (int k = 0; k < 64; ++k) t.values[k] = static_cast<std::int16_t>(p[1 + k] * 16);
            p += 65;
            r = r > 65 ? r - 65 : 0;
        } else if (precision == 1) {
            if (r < 129) fail(Msg::dqt_too_short, {n});
            // Only the low 16 bits are kept. A product that is itself cut to 16 bits, as in
            // take_entry, comes out the same.
            for (int k = 0; k < 64; ++k)
                t.values[k] = static_cast<std::int16_t>((word_at(p + 1 + 2 * k) * 16) & 0xFFFF);
            p += 129;
            r = r > 129 ? r - 129 : 0;
        } else {
            fail(Msg::bad_quant_precision, {precision});
        }
        t.defined = -1;
        if (state.info_level >= 3) {
            say(Msg::quant_id, {number, precision == 0 ? 8 : 16});
            for (int row = 0; row < 8; ++row) {
                // Undoes the zigzag order and the factor of 16 for printing.
                auto v = [&](int col) { return t.values[zigzag_position[8 * row + col]] / 16; };
                say(Msg::quant_row, {v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7)});
            }
        }
    }
}
