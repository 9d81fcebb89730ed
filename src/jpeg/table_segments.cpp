/*
 * Unpacks DHT and DQT segments, either of which may carry several tables, into the table slots of
 * the decoder state. Each reader loads the whole body first, then steps a pointer p and a
 * remaining count r from table to table. A later definition with the same number overwrites the
 * earlier one. Scan headers test the defined field that is set here before they accept a table.
 */
#include "jpeg/table_segments.h"

#include <cstring>

#include "jpeg/input_buffer.h"
#include "platform/console.h"
#include "state/decoder_state.h"

void read_dht_segment(DecoderState& state) {
    unsigned n = read_strict_body(state, Msg::dht_too_long);
    if (state.info_level >= 2) state.console->say(Msg::dht_length, {n});
    const std::uint8_t* p = state.segment_buffer;
    unsigned r = n;
    // An identifier and 16 counts take 17 bytes, and symbols must follow; a remainder of 17 bytes
    // or fewer is ignored.
    while (r > 17) {
        int id = p[0];
        HuffmanTable* table;
        bool dc = id == 0x00 || id == 0x01;
        if (dc) table = &state.dc_tables[id];
        else if (id == 0x10 || id == 0x11) table = &state.ac_tables[id & 1];
        else if (id < 0x10) state.console->fail(Msg::bad_dc_table_number, {id});
        else state.console->fail(Msg::bad_ac_table_number, {id});

        unsigned total = 0;
        for (int i = 1; i <= 16; ++i) total += p[i];
        if (total > r - 17) state.console->fail(Msg::dht_too_short, {n});
        // Limits the number of symbols before they are copied; DC tables get the smaller bound.
        bool bad = total > (dc ? 16u : 256u);
        // At each length code holds the bit patterns used so far. Two codes of length 1 use up
        // both patterns; one more of length 2 makes 2 x 2 + 1 = 5, over the 4 available.
        std::uint32_t code = 0;
        for (int i = 0; i < 16 && !bad; ++i) {
            code += p[1 + i];
            if (code > (1u << (i + 1))) bad = true;  // over-subscribed: no prefix code exists
            code *= 2;
        }
        // A DC symbol is the bit count of a difference, so large values are refused; AC symbols
        // are not checked here.
        for (unsigned k = 0; dc && k < total && !bad; ++k)
            if (p[17 + k] > 16) bad = true;
        if (bad) state.console->fail(Msg::bad_huffman_table, {id});

        // The decoding tables are built when a scan first uses it: a file may define many.
        for (int i = 0; i < 16; ++i) table->code_counts[i] = p[1 + i];
        std::memcpy(table->symbols, p + 17, total);
        table->defined = -1;
        // Clearing this on a redefinition keeps decoding tables built from the earlier definition
        // from being used again.
        table->ready = 0;
        if (state.info_level >= 3) {
            state.console->say(Msg::huffman_id, {id});
            state.console->say(Msg::huffman_bits, {p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                    p[11], p[12], p[13], p[14], p[15], p[16]});
        }
        if (17 + total >= r) break;
        r -= 17 + total;
        p += 17 + total;
    }
}

void read_dqt_segment(DecoderState& state) {
    unsigned n = read_strict_body(state, Msg::dqt_too_long);
    if (state.info_level >= 2) state.console->say(Msg::dqt_length, {n});
    const std::uint8_t* p = state.segment_buffer;
    unsigned r = n;
    // A table with 8-bit entries takes 65 bytes, so two of them take r from 130 to 65 to 0. A
    // shorter remainder is ignored.
    while (r > 64) {
        int precision = p[0] >> 4;
        int number = p[0] & 15;
        if (number > 3) state.console->fail(Msg::bad_quant_number, {number});
        QuantTable& t = state.quant_tables[number];
        if (precision == 0) {
            for (int k = 0; k < 64; ++k) t.values[k] = static_cast<std::int16_t>(p[1 + k] * 16);
            p += 65;
            r = r > 65 ? r - 65 : 0;
        } else if (precision == 1) {
            if (r < 129) state.console->fail(Msg::dqt_too_short, {n});
            // 2047 x 16 = 32752 is the largest product that fits in 16 signed bits; of larger ones
            // the low 16 bits are stored.
            for (int k = 0; k < 64; ++k)
                t.values[k] = static_cast<std::int16_t>((word_at(p + 1 + 2 * k) * 16) & 0xFFFF);
            p += 129;
            r = r > 129 ? r - 129 : 0;
        } else {
            state.console->fail(Msg::bad_quant_precision, {precision});
        }
        t.defined = -1;
        if (state.info_level >= 3) {
            state.console->say(Msg::quant_id, {number, precision == 0 ? 8 : 16});
            for (int row = 0; row < 8; ++row) {
                // Entries are stored in zigzag order and scaled, so the report undoes both: row 1,
                // column 0 is natural index 8 and comes from values[2].
                auto v = [&](int col) { return t.values[zigzag_position[8 * row + col]] / 16; };
                state.console->say(Msg::quant_row, {v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7)});
            }
        }
    }
}
