// Huffman tables ready for decoding (T.81, Annex C): the shortcuts built from a table's counts
// and symbols, and the codes longer than they cover.
#pragma once

#include <cstdint>

#include "state/coding_tables.h"

// A code longer than fast_bits bits among the 16 bits at the top of `top`: its symbol, with its
// length in `length`; -1 when none matches (T.81, F.2.2.3, done with the canonical limits).
inline int long_code_symbol(std::uint64_t top, const HuffmanTable& t, int& length) {
    for (int i = t.shortest_minus_one > fast_bits ? t.shortest_minus_one : fast_bits; i < 16; ++i) {
        auto v = static_cast<std::uint32_t>(top >> (63 - i));
        if (v < t.end_code[i]) {
            length = i + 1;
            return v < 1024 ? t.lookup[v] : t.symbols[t.value_offset[i] + v - t.first_code[i]];
        }
    }
    return -1;
}

enum class TableClass { dc, ac };

// Fills a table from the 16 counts and the symbols; the caller has checked both.
void build_huffman_table(HuffmanTable& table, const std::uint8_t* counts, const std::uint8_t* symbols,
                         TableClass table_class);
// Builds a table that a DHT segment defined from its counts and symbols, unless built already.
void ready_huffman_table(HuffmanTable& table, TableClass table_class);
