/*
 * Turns the 16 code counts and the symbols of a Huffman table into canonical code limits and
 * shortcut tables indexed by the next fast_bits bits. The steps build on each other: codes fill
 * fast, fast yields the entries that hold a code with its value, and for AC those entries are
 * paired and then chained into skip runs. ready_huffman_table puts off this work until a table is
 * needed and does it once.
 */
#include "decode/huffman_tables.h"

#include <cstring>

#include "decode/bit_reader.h"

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
        // Canonical codes: counts 0, 2, 1 give 00 and 01, then (0 + 2) * 2 = 4, which is 100.
        // end_code is exclusive.
        t.first_code[i] = code;
        for (unsigned j = 0; j < n; ++j) {
            // Code values never repeat across lengths, so the value alone is enough as an index.
            if (code + j < 1024) t.lookup[code + j] = symbols[total + j];
            // Codes of up to fast_bits bits own every fast entry that they prefix.
            if (i + 1 <= fast_bits) {
                unsigned shift = fast_bits - (i + 1);
                unsigned first = (code + j) << shift;
                for (unsigned e = 0; e < (1u << shift); ++e)
                    t.fast[first + e] = SymbolEntry::make(i + 1, symbols[total + j]);
            }
        }
        code += n;
        t.end_code[i] = code;
        total += n;
        code *= 2;
    }
    // value_offset[k] counts the codes of at most k bits, so the first nonzero one gives the
    // shortest length; 16 remains if there is none.
    int shortest = 16;
    for (int k = 0; k < 16; ++k) {
        if (t.value_offset[k] > 0) {
            shortest = k;
            break;
        }
    }
    namespace ce = CoefficientEntry;
    for (unsigned peek = 0; peek < (1u << fast_bits); ++peek) {
        unsigned e = t.fast[peek];
        if (e == 0) continue;
        int length = SymbolEntry::length(e), rs = SymbolEntry::symbol(e);
        int run = rs >> 4, size = rs & 15;
        if (table_class == TableClass::dc && run != 0) continue;  // category 16
        if (length + size > fast_bits) continue;
        unsigned bits = (peek >> (fast_bits - length - size)) & ((1u << size) - 1);
        int advance = run;
        // A zero run of 16 writes a zero where one already stands; other runs without a
        // value end the block.
        if (table_class == TableClass::ac && size == 0 && run != 15) advance = ce::end_of_block;
        if (table_class == TableClass::dc) t.fast_dc[peek] = DcEntry::make(extend(bits, size), length + size);
        else t.fast_ac[peek] = ce::make(extend(bits, size), advance, length + size);
    }
    if (table_class == TableClass::ac) {
        for (unsigned peek = 0; peek < (1u << fast_bits); ++peek) {
            std::uint64_t first = t.fast_ac[peek];
            int used = ce::bits(first);
            if (used == 0 || ce::advance(first) == ce::end_of_block) continue;  // nothing follows an end of block
            // The shift fills with zeros, so the second code counts only if it ends within the
            // real bits. first() is needed because an entry visited earlier may already hold a
            // pair.
            std::uint64_t second = ce::first(t.fast_ac[(peek << used) & ((1u << fast_bits) - 1)]);
            if (ce::bits(second) <= fast_bits - used) t.fast_ac[peek] = first | second << 32;
        }
        for (unsigned peek = 0; peek < (1u << fast_bits); ++peek) {
            int used = 0, advance = 0;
            bool end = false;
            while (!end) {
                std::uint64_t e = ce::first(t.fast_ac[(peek << used) & ((1u << fast_bits) - 1)]);
                if (e == 0 || used + ce::bits(e) > fast_bits) break;
                end = ce::advance(e) == ce::end_of_block;
                // An end of block takes one position, so that skip_ac_values accepts it at k = 63
                // but no further.
                int step = end ? 1 : ce::advance(e) + 1;
                if (advance + step > 63) break;  // no block has room for more after its DC
                used += ce::bits(e);
                advance += step;
            }
            if (used > 0) t.skip[peek] = SkipEntry::make(used, advance, end);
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
    // Copies are needed because build_huffman_table clears the table before it reads its inputs.
    std::uint8_t counts[16], symbols[256];
    for (int i = 0; i < 16; ++i) counts[i] = static_cast<std::uint8_t>(table.code_counts[i]);
    std::memcpy(symbols, table.symbols, sizeof symbols);
    build_huffman_table(table, counts, symbols, table_class);
}
