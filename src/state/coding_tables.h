// The tables a JPEG file defines for its scans (T.81, B.2.4.1 and B.2.4.2), as the record holds
// them: quantization values, and Huffman tables with the decoding shortcuts built from them.
#pragma once

#include <cstdint>

// Bits looked at once by the decoding shortcuts.
constexpr int fast_bits = 11;

// A canonical Huffman table (T.81, Annex C) ready for decoding.
struct HuffmanTable {
    int defined;                    // 0 until a DHT segment defines it, -1 afterwards
    int ready;                      // 0 until the fields below are built from the counts and symbols
    int shortest_minus_one;         // length of the shortest code minus one
    int shortest_length;            // length of the shortest code, 16 for a table without codes
    std::uint16_t code_counts[16];  // codes of each length 1 to 16, as read
    std::uint32_t first_code[16];   // value of the first code of each length
    std::uint32_t end_code[16];     // one past the last code of each length (32 bits: 0x10000 fits)
    std::uint16_t value_offset[16]; // index in symbols of the first code of each length
    std::uint8_t lookup[1024];      // symbol by code value, for code values below 1,024
    std::uint8_t symbols[256];      // symbols in code order (16 used by a DC table)
    std::uint16_t fast[1 << fast_bits];     // by the next fast_bits bits: a SymbolEntry
    std::uint64_t fast_ac[1 << fast_bits];  // AC tables, by the next fast_bits bits: a CoefficientEntry
    // By the next fast_bits bits. A DC table's entries are small, so that the four tables of a
    // colour scan come near to fitting the first-level cache together.
    union {
        std::uint32_t skip[1 << fast_bits];   // AC tables: a SkipEntry
        std::int16_t fast_dc[1 << fast_bits];  // DC tables: a DcEntry
    };
};

// The entries of the three shortcuts, each 0 where the next fast_bits bits do not hold what it
// describes. Built by build_huffman_table, read by the block decoders through these accessors.
namespace SymbolEntry {
// A code of at most fast_bits bits: its length << 8 | its symbol.
inline std::uint16_t make(int length, int symbol) { return static_cast<std::uint16_t>(length << 8 | symbol); }
inline int length(unsigned e) { return static_cast<int>(e >> 8); }
inline int symbol(unsigned e) { return static_cast<int>(e & 0xFF); }
}  // namespace SymbolEntry

namespace CoefficientEntry {
// A code with its extra bits, where both fit in fast_bits bits, as the coefficient itself:
// value << 16 | advance << 8 | bits used. The advance is the zero run (15 for a run of 16, whose
// value 0 lands on a zero), end_of_block for an end of block, and 0 in a DC table, which has
// entries only for categories 0 to 15. In an AC table the high 32 bits hold, the same way, the
// coefficient that follows where it fits in the rest of the fast_bits bits, or 0 (no bits, no
// advance: a zero written where one stands).
constexpr int end_of_block = 64;
inline std::uint32_t make(int value, int advance, int bits) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(value)) << 16 | static_cast<std::uint32_t>(advance << 8 | bits);
}
inline int bits(std::uint64_t e) { return static_cast<int>(e & 0xFF); }
inline int advance(std::uint64_t e) { return static_cast<int>((e >> 8) & 0xFF); }
inline std::int16_t value(std::uint64_t e) { return static_cast<std::int16_t>(e >> 16); }
inline std::uint64_t first(std::uint64_t e) { return e & 0xFFFFFFFF; }
inline std::uint64_t second(std::uint64_t e) { return e >> 32; }
}  // namespace CoefficientEntry

namespace DcEntry {
// A DC code with its extra bits, where both fit in fast_bits bits: the difference << 4 | bits used.
inline std::int16_t make(int value, int bits) { return static_cast<std::int16_t>(value * 16 + bits); }
inline int bits(int e) { return e & 15; }
inline int value(int e) { return e >> 4; }
}  // namespace DcEntry

namespace SkipEntry {
// For reading past coefficients: the run of whole codes with their extra bits that the next
// fast_bits bits hold, up to and with an end of block: bits used | positions advanced (plus 1 for
// an end of block) << 8 | 1 << 16 if it ends with one.
inline std::uint32_t make(int bits, int advance, bool ends) {
    return static_cast<std::uint32_t>(bits | advance << 8 | (ends ? 1 : 0) << 16);
}
inline int bits(std::uint32_t e) { return static_cast<int>(e & 0xFF); }
inline int advance(std::uint32_t e) { return static_cast<int>((e >> 8) & 0xFF); }
inline bool ends_block(std::uint32_t e) { return (e >> 16) != 0; }
}  // namespace SkipEntry

// A quantization table (T.81, B.2.4.1), values times 16 in zigzag order.
struct QuantTable {
    int defined;             // 0 until a DQT segment defines it, -1 afterwards
    std::int16_t values[64]; // entry k belongs to zigzag position k; low 16 bits of value x 16
};

// Zigzag position k -> natural index (8 x row + column) (T.81, Figure A.6), and its inverse.
extern const std::uint8_t zigzag_order[64];
extern const std::uint8_t zigzag_position[64];
