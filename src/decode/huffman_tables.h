// DHT segments into decoding tables (T.81, B.2.4.2 and Annex C).
#pragma once

#include <cstdint>

#include "run/decoder_state.h"

void read_dht_segment();

enum class TableClass { dc, ac };

// Fills a table from the 16 counts and the symbols; the caller has checked both.
void build_huffman_table(HuffmanTable& table, const std::uint8_t* counts, const std::uint8_t* symbols,
                         TableClass table_class);
// Builds a table that a DHT segment defined from its counts and symbols, unless built already.
void ready_huffman_table(HuffmanTable& table, TableClass table_class);
