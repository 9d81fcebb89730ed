// DHT segments: the canonical code fields, the lookup and every fault.
#include <gtest/gtest.h>

#include "decode/huffman_tables.h"
#include "jpeg_builder.h"
#include "state/decoder_state.h"
#include "test_support.h"

using test::Bytes;
using test::JpegBuilder;
using test::sjis;

// Checks how Huffman code lengths become decoding tables and how DHT segments are accepted or
// refused. The first three tests call build_huffman_table directly and compare code ranges, lookup
// and 11-bit shortcut entries with numbers worked by hand. The last one takes the long way: it
// wraps table bodies between SOI and EOI, converts the stream, and compares the exit status and
// the whole console text, so the order in which the checks print matters too.
TEST(HuffmanTables, AnnexKLuminanceDcFields) {
    test::HuffmanSpec def = test::annex_k_luma_dc();
    HuffmanTable t{};
    build_huffman_table(t, def.counts.data(), def.symbols.data(), TableClass::dc);
    EXPECT_EQ(t.defined, -1);
    EXPECT_EQ(t.shortest_length, 2);
    EXPECT_EQ(t.shortest_minus_one, 1);
    // Index i stands for codes of i + 1 bits, and end_code is one past the last code. Five 3-bit
    // codes follow the single 2-bit code 00, so index 2 runs from (0 + 1) * 2 = 2 up to 7.
    const std::uint32_t first[] = {0, 0, 2, 14, 30, 62, 126, 254, 510};
    const std::uint32_t end[] = {0, 1, 7, 15, 31, 63, 127, 255, 511};
    // Symbols belonging to shorter codes: 4-bit codes (index 3) start after 1 + 5 = 6 symbols.
    // Past the longest code it stays at 12.
    const std::uint16_t offset[] = {0, 0, 1, 6, 7, 8, 9, 10, 11, 12, 12};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(t.first_code[i], first[i]) << i;
        EXPECT_EQ(t.end_code[i], end[i]) << i;
    }
    for (int i = 0; i < 11; ++i) EXPECT_EQ(t.value_offset[i], offset[i]) << i;
    // The lookup is indexed by the code's value without its length. That is unambiguous because
    // each canonical code is numerically greater than the one before: 110 is 6, the next, 1110, is
    // 14.
    const int at[] = {0, 2, 3, 4, 5, 6, 14, 30, 62, 126, 254, 510};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(t.lookup[at[k]], def.symbols[k]) << at[k];
    // The shortcut: the difference << 4 | the bits of code and value, where both fit in 11 bits.
    // Category 2 is "011", 5 is "110", 8 is "111110", 0 is "00".
    EXPECT_EQ(t.fast_dc[0b01110000000], 2 * 16 + 5);    // 011 10: +2
    // Value bits 01 are below 2, so they stand for 1 - 3 = -2. The six ones after them belong to
    // whatever follows and must not change the entry.
    EXPECT_EQ(t.fast_dc[0b01101111111], -2 * 16 + 5);   // 011 01: -2
    EXPECT_EQ(t.fast_dc[0b11000000000], -31 * 16 + 8);  // 110 00000: -31
    EXPECT_EQ(t.fast_dc[0b00111111111], 0 * 16 + 2);    // 00: no value
    EXPECT_EQ(t.fast_dc[0b11111011111], 0);             // category 8 needs 14 bits
}

TEST(HuffmanTables, AnnexKLuminanceAcFastEntries) {
    // 0x01 is "00" and the end of block "1010": the bits 001 000 1010 and one more are
    // +1, -1 and the end of the block.
    test::HuffmanSpec def = test::annex_k_luma_ac();
    HuffmanTable t{};
    build_huffman_table(t, def.counts.data(), def.symbols.data(), TableClass::ac);
    const unsigned peek = 0b00100010100;
    // From the low end, an entry holds the bits used, the zero run to advance over, and the value
    // from bit 16. Code 00 and its value bit 1 take 3 bits with no run.
    const std::uint64_t first = 1u << 16 | 0 << 8 | 3;
    // -1 is held as 16 bits, 0xFFFF; the second coefficient fills the upper 32 bits of the entry.
    const std::uint64_t second = 0xFFFFu << 16 | 0 << 8 | 3;
    EXPECT_EQ(t.fast_ac[peek], first | second << 32);
    // For reading past without storing: 3 + 3 + 4 = 10 bits, three positions with the end of block
    // counted as one, and bit 16 set because the block ended.
    EXPECT_EQ(t.skip[peek], 10u | 3u << 8 | 1u << 16);
    // An end of block alone: advance 64 and nothing after it; read past, one position and the end.
    const unsigned eob = 0b10100000000;
    EXPECT_EQ(t.fast_ac[eob], 64u << 8 | 4u);
    // The mask keeps the bit count, the positions and the end flag, and leaves higher bits out of
    // the comparison.
    EXPECT_EQ(t.skip[eob] & 0x1FFFF, 4u | 1u << 8 | 1u << 16);
    // A zero run of 16 (code 11111111001) advances 15 and writes its zero at the 16th.
    const unsigned zrl = 0b11111111001;
    EXPECT_EQ(t.fast_ac[zrl], 15u << 8 | 11u);
    // Here all 16 positions count, and the end flag stays clear since the block goes on.
    EXPECT_EQ(t.skip[zrl], 11u | 16u << 8);
}

TEST(HuffmanTables, OnlyLongCodesAndNoCodes) {
    std::uint8_t counts[16] = {};
    // With no shorter codes before them, the two 16-bit codes are 0 and 1.
    counts[15] = 2;
    std::uint8_t symbols[2] = {7, 9};
    HuffmanTable t{};
    build_huffman_table(t, counts, symbols, TableClass::ac);
    EXPECT_EQ(t.shortest_length, 16);
    EXPECT_EQ(t.lookup[0], 7);  // a 16-bit code whose value is below 1,024
    EXPECT_EQ(t.lookup[1], 9);
    std::uint8_t none[16] = {};
    // An empty table still counts as defined, and its shortest length is 16 rather than 0.
    build_huffman_table(t, none, symbols, TableClass::ac);
    EXPECT_EQ(t.defined, -1);
    EXPECT_EQ(t.shortest_length, 16);
}

TEST(HuffmanTables, SegmentsAndFaults) {
    // By default the length field matches the body; the last two cases force it to 1 and 0. The
    // console shows the field less its own two bytes, in 16 bits, so 1 appears as 65535.
    auto dht = [](const Bytes& body, int length_field = -1) {
        return JpegBuilder().soi().segment(0xC4, body, length_field).eoi().bytes();
    };
    auto table = [](int id, std::array<std::uint8_t, 16> counts, Bytes symbols) {
        Bytes b{static_cast<std::uint8_t>(id)};
        b.insert(b.end(), counts.begin(), counts.end());
        b.insert(b.end(), symbols.begin(), symbols.end());
        return b;
    };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::array<std::uint8_t, 16> two_of_2{0, 2};
    // One more than the four codes that 2 bits allow.
    std::array<std::uint8_t, 16> five_of_2{0, 5};
    // 17 codes of 6 bits fit easily among 64, so it is the number of symbols that a DC table
    // refuses.
    std::array<std::uint8_t, 16> seventeen{0, 0, 0, 0, 0, 17};
    std::array<std::uint8_t, 16> all_ones{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    all_ones[15] = 255;  // not over-subscribed: 255 codes of 16 bits
    // Uses up the code space exactly: the lengths 1 to 15 leave 2 of the 65,536 16-bit codes, and
    // both are taken.
    std::array<std::uint8_t, 16> complete16{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    // Accepted tables print their ID in hexadecimal, while the faults give the class byte in
    // decimal, 0x20 as 32. A bad length field is refused before the "DHT : length" line; the other
    // faults come after it.
    struct Case {
        const char* what;
        Bytes stream;
        std::string console;
        int status;
    } cases[] = {
        {"two tables", dht(join(table(0x00, two_of_2, {0, 1}), table(0x11, two_of_2, {0, 0x11}))),
         "DHT : length=38\n    : ID = 0\n    : bits = 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
         "    : ID = 11\n    : bits = 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n画像のないデータです。\n", 0},
        {"17 bytes define nothing", dht(table(0x00, {}, {})), "DHT : length=17\n画像のないデータです。\n", 0},
        {"complete 16-bit table", dht(table(0x10, complete16, Bytes(17, 1))), "DHT : length=34\n    : ID = 10\n    : bits = 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2\n画像のないデータです。\n", 0},
        {"class byte 02", dht(table(0x02, two_of_2, {0, 1})), "DHT : length=19\nＤＣハフマンテーブルの番号(2)が異常です。\n", 3},
        {"class byte 20", dht(table(0x20, two_of_2, {0, 1})), "DHT : length=19\nＡＣハフマンテーブルの番号(32)が異常です。\n", 3},
        {"class byte 12", dht(table(0x12, two_of_2, {0, 1})), "DHT : length=19\nＡＣハフマンテーブルの番号(18)が異常です。\n", 3},
        {"counts past the segment", dht(table(0x00, two_of_2, {0})), "DHT : length=18\nＤＨＴのパラメタ域が短すぎます(18)。\n", 3},
        {"over-subscribed", dht(table(0x00, five_of_2, {0, 1, 2, 3, 4})), "DHT : length=22\nハフマンテーブル(0)の内容が異常です。\n", 3},
        {"DC with 17 symbols", dht(table(0x01, seventeen, Bytes(17, 0))), "DHT : length=34\nハフマンテーブル(1)の内容が異常です。\n", 3},
        {"DC symbol 17", dht(table(0x00, two_of_2, {0, 17})), "DHT : length=19\nハフマンテーブル(0)の内容が異常です。\n", 3},
        {"AC symbols 0..255", dht(table(0x10, all_ones, Bytes(255, 3))), "DHT : length=272\n    : ID = 10\n    : bits = 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 255\n画像のないデータです。\n", 0},
        {"length 1", dht({}, 1), "ＤＨＴのパラメタ域が長すぎます(65535)。\n", 3},
        {"length 0", dht({}, 0), "ＤＨＴのパラメタ域が長すぎます(65534)。\n", 3},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(c.stream, {"-i3"});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.console, sjis("SOI :\n" + c.console)) << c.what;
    }
}
