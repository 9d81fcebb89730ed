// DQT segments: precision, the natural-order report and the faults.
#include <gtest/gtest.h>

#include "jpeg/table_segments.h"
#include "jpeg_builder.h"
#include "state/decoder_state.h"
#include "test_support.h"

using test::Bytes;
using test::JpegBuilder;
using test::sjis;

// Checking the inverse for all 64 values of k also shows that zigzag_order has no duplicates: two
// equal entries would need one zigzag_position slot to hold two values of k.
TEST(QuantTables, ZigzagPositionInvertsZigzagOrder) {
    for (int k = 0; k < 64; ++k) EXPECT_EQ(zigzag_position[zigzag_order[k]], k);
    // A scan with rows and columns swapped would pass the loop above as well, but its entry 2
    // would be 1; 8 is row 1, column 0.
    EXPECT_EQ(zigzag_order[2], 8);
    EXPECT_EQ(zigzag_order[63], 63);
}

TEST(QuantTables, ReportPrintsNaturalOrder) {
    // Value k at zigzag position k shows where each position lands.
    Bytes body{0x00};
    for (int k = 0; k < 64; ++k) body.push_back(static_cast<std::uint8_t>(k));
    Bytes body16{0x13};
    // Each value is stored high byte first. The first is 0x0100 = 256, which shows that the high
    // byte is read; the others equal k.
    for (int k = 0; k < 64; ++k) body16.insert(body16.end(), {static_cast<std::uint8_t>(k == 0 ? 0x01 : 0), static_cast<std::uint8_t>(k)});
    Bytes both = body;
    both.insert(both.end(), body.begin(), body.end());
    // Index 65 is the second table's header byte, after the 1 + 64 bytes of the first, so one
    // segment of 130 bytes defines tables 0 and 1.
    both[65] = 0x01;
    auto r = test::convert_bytes(JpegBuilder().soi().segment(0xDB, body).segment(0xDB, body16).eoi().bytes(), {"-i3"});
    EXPECT_EQ(r.status, 0);
    std::string rows =
        "    :    0   1   5   6  14  15  27  28\n    :    2   4   7  13  16  26  29  42\n"
        "    :    3   8  12  17  25  30  41  43\n    :    9  11  18  24  31  40  44  53\n"
        "    :   10  19  23  32  39  45  52  54\n    :   20  22  33  38  46  51  55  60\n"
        "    :   21  34  37  47  50  56  59  61\n    :   35  36  48  49  57  58  62  63\n";
    std::string rows16 = rows;
    // The match is the five-character field after the first colon. Its replacement is just as
    // wide, so the other columns stay in place.
    rows16.replace(rows16.find("    0"), 5, "  256");
    EXPECT_EQ(r.console, sjis("SOI :\nDQT : length=65\n    : ID = 0 , Prec = 8bits\n" + rows +
                              "DQT : length=129\n    : ID = 3 , Prec = 16bits\n" + rows16 + "画像のないデータです。\n"));
    auto two = test::convert_bytes(JpegBuilder().soi().segment(0xDB, both).eoi().bytes(), {"-i3"});
    EXPECT_EQ(two.console, sjis("SOI :\nDQT : length=130\n    : ID = 0 , Prec = 8bits\n" + rows +
                                "    : ID = 1 , Prec = 8bits\n" + rows + "画像のないデータです。\n"));
}

TEST(QuantTables, Faults) {
    Bytes t8(65, 1), t16(129, 1);
    // The first byte holds the precision in its upper four bits and the table number in its lower
    // four. 0x24 breaks both limits, and the number is the fault reported.
    auto with = [](Bytes b, int first) {
        b[0] = static_cast<std::uint8_t>(first);
        return JpegBuilder().soi().segment(0xDB, b).eoi().bytes();
    };
    // Precision 1 needs 1 + 128 = 129 bytes, so 100 bytes end inside the table.
    Bytes short16(100, 0);
    short16[0] = 0x10;
    // 64 bytes are one short of an 8-bit table yet pass without a fault. A length of 1 is less
    // than the two bytes of the length field itself, and 1 - 2 shows as 65535 in 16 bits.
    struct Case {
        const char* what;
        Bytes stream;
        std::string console;
        int status;
    } cases[] = {
        {"number 4", with(t8, 0x04), "DQT : length=65\n量子化テーブルの番号(4)が異常です。\n", 3},
        {"number 4, precision 2", with(t8, 0x24), "DQT : length=65\n量子化テーブルの番号(4)が異常です。\n", 3},
        {"precision 2", with(t8, 0x20), "DQT : length=65\n量子化テーブルの精度(2)が異常です。\n", 3},
        {"16-bit table cut", JpegBuilder().soi().segment(0xDB, short16).eoi().bytes(), "DQT : length=100\nＤＱＴのパラメタ域が短すぎます(100)。\n", 3},
        {"64 bytes define nothing", JpegBuilder().soi().segment(0xDB, Bytes(64, 0)).eoi().bytes(), "DQT : length=64\n画像のないデータです。\n", 0},
        {"length 1", JpegBuilder().soi().segment(0xDB, {}, 1).bytes(), "ＤＱＴのパラメタ域が長すぎます(65535)。\n", 3},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(c.stream, {"-i2"});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.console, sjis("SOI :\n" + c.console)) << c.what;
    }
}
