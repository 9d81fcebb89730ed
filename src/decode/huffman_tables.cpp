#include "decode/huffman_tables.h"

#include <cstring>

#include "jpeg/input_buffer.h"
#include "platform/console.h"

void build_huffman_table(HuffmanTable& table, const std::uint8_t* counts, const std::uint8_t* symbols,
                         TableClass table_class) {
    // Built in place: a table a DHT segment redefines is not in use while the segment is read.
    std::memset(&table, 0, sizeof table);
    HuffmanTable& t = table;
    std::uint32_t code = 0;
    unsigned total = 0;
    for (int i = 0; i < 16; ++i) {
        unsigned n = counts[i];
        t.code_counts[i] = static_cast<std::uint16_t>(n);
        t.value_offset[i] = static_cast<std::uint16_t>(total);
        t.first_code[i] = code;
        for (unsigned j = 0; j < n; ++j) {
            if (code + j < 1024) t.lookup[code + j] = symbols[total + j];
            // Codes of up to fast_bits bits own every fast entry that they prefix.
            if (i + 1 <= fast_bits) {
                unsigned shift = fast_bits - (i + 1);
                unsigned first = (code + j) << shift;
                for (unsigned e = 0; e < (1u << shift); ++e)
                    t.fast[first + e] = static_cast<std::uint16_t>(((i + 1) << 8) | symbols[total + j]);
            }
        }
        code += n;
        t.end_code[i] = code;
        total += n;
        code *= 2;
    }
    int shortest = 16;
    for (int k = 0; k < 16; ++k) {
        if (t.value_offset[k] > 0) {
            shortest = k;
            break;
        }
    }
    for (unsigned peek = 0; peek < (1u << fast_bits); ++peek) {
        unsigned e = t.fast[peek];
        if (e == 0) continue;
        int length = static_cast<int>(e >> 8), rs = static_cast<int>(e & 0xFF);
        int run = rs >> 4, size = rs & 15;
        if (table_class == TableClass::dc && run != 0) continue;  // category 16
        if (length + size > fast_bits) continue;
        unsigned bits = (peek >> (fast_bits - length - size)) & ((1u << size) - 1);
        int value = size == 0 ? 0 : (bits < (1u << (size - 1)) ? static_cast<int>(bits) - (1 << size) + 1 : static_cast<int>(bits));
        int advance = run;
        // A zero run of 16 writes a zero where one already stands; other runs without a
        // value end the block.
        if (table_class == TableClass::ac && size == 0 && run != 15) advance = 64;
        t.fast_ac[peek] = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(value)) << 16) |
                          static_cast<std::uint32_t>(advance << 8) | static_cast<std::uint32_t>(length + size);
    }
    if (table_class == TableClass::ac) {
        for (unsigned peek = 0; peek < (1u << fast_bits); ++peek) {
            std::uint64_t first = t.fast_ac[peek];
            int used = static_cast<int>(first & 0xFF);
            if (used == 0 || ((first >> 8) & 0xFF) == 64) continue;  // nothing follows an end of block
            std::uint64_t second = t.fast_ac[(peek << used) & ((1u << fast_bits) - 1)] & 0xFFFFFFFF;
            if (static_cast<int>(second & 0xFF) <= fast_bits - used) t.fast_ac[peek] = first | second << 32;
        }
        for (unsigned peek = 0; peek < (1u << fast_bits); ++peek) {
            int used = 0, advance = 0, end = 0;
            while (end == 0) {
                auto e = static_cast<std::uint32_t>(t.fast_ac[(peek << used) & ((1u << fast_bits) - 1)]);
                int bits = static_cast<int>(e & 0xFF), step = static_cast<int>((e >> 8) & 0xFF);
                if (e == 0 || used + bits > fast_bits) break;
                end = step == 64;
                step = end ? 1 : step + 1;
                if (advance + step > 63) break;  // no block has room for more after its DC
                used += bits;
                advance += step;
            }
            if (used > 0) t.skip[peek] = static_cast<std::uint32_t>(used | advance << 8 | end << 16);
        }
    }
    t.defined = -1;
    t.ready = 1;
    t.shortest_length = shortest;
    t.shortest_minus_one = shortest - 1;
    std::memcpy(t.symbols, symbols, total);
}

void ready_huffman_table(HuffmanTable& table, TableClass table_class) {
    if (table.ready) return;
    std::uint8_t counts[16], symbols[256];
    for (int i = 0; i < 16; ++i) counts[i] = static_cast<std::uint8_t>(table.code_counts[i]);
    std::memcpy(symbols, table.symbols, sizeof symbols);
    build_huffman_table(table, counts, symbols, table_class);
}

void read_dht_segment() {
    unsigned n = read_strict_body(Msg::dht_too_long);
    if (state.info_level >= 2) say(Msg::dht_length, {n});
    const std::uint8_t* p = state.segment_buffer;
    unsigned r = n;
    while (r > 17) {
        int id = p[0];
        HuffmanTable* table;
        bool dc = id == 0x00 || id == 0x01;
        if (dc) table = &state.dc_tables[id];
        else if (id == 0x10 || id == 0x11) table = &state.ac_tables[id & 1];
        else if (id < 0x10) fail(3, Msg::bad_dc_table_number, {id});
        else fail(3, Msg::bad_ac_table_number, {id});

        unsigned total = 0;
        for (int i = 1; i <= 16; ++i) total += p[i];
        if (total > r - 17) fail(3, Msg::dht_too_short, {n});
        bool bad = total > (dc ? 16u : 256u);
        std::uint32_t code = 0;
        for (int i = 0; i < 16 && !bad; ++i) {
            code += p[1 + i];
            if (code > (1u << (i + 1))) bad = true;  // over-subscribed: no prefix code exists
            code *= 2;
        }
        for (unsigned k = 0; dc && k < total && !bad; ++k)
            if (p[17 + k] > 16) bad = true;
        if (bad) fail(3, Msg::bad_huffman_table, {id});

        // The decoding tables are built when a scan first uses it: a file may define many.
        for (int i = 0; i < 16; ++i) table->code_counts[i] = p[1 + i];
        std::memcpy(table->symbols, p + 17, total);
        table->defined = -1;
        table->ready = 0;
        if (state.info_level >= 3) {
            say(Msg::huffman_id, {id});
            say(Msg::huffman_bits, {p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                    p[11], p[12], p[13], p[14], p[15], p[16]});
        }
        if (17 + total >= r) break;
        r -= 17 + total;
        p += 17 + total;
    }
}
