// The bit reader on bytes placed straight into the input block.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/bit_reader.h"
#include "decode/huffman_tables.h"
#include "platform/console.h"
#include "test_support.h"

namespace {

test::StageRecord stage;
DecoderState& state = stage.state;

// Puts bytes into the input block as if just read from a file that ends there.
void feed(const std::vector<std::uint8_t>& bytes) {
    stage.clear();
    std::memcpy(state.input_buffer, bytes.data(), bytes.size());
    state.input_next = state.input_buffer;
    state.input_left = static_cast<long>(bytes.size());
}

long position() { return state.input_next - state.input_buffer; }

// Runs f, expecting the run to end with status 3 and the message; returns the console.
template <typename F>
std::string expect_fault(F f) {
    stage.console.clear();
    int status = 0;
    try {
        f();
    } catch (const ExitRequest& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 3);
    return stage.console;
}

HuffmanTable table(std::array<std::uint8_t, 16> counts, std::vector<std::uint8_t> symbols) {
    HuffmanTable t{};
    build_huffman_table(t, counts.data(), symbols.data(), TableClass::ac);
    return t;
}

}  // namespace

TEST(BitReader, StuffedBytesAndPosition) {
    feed({0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22});
    EXPECT_EQ(get_bits(state, 8), 0xFFu);
    EXPECT_EQ(get_bits(state, 4), 0x1u);
    give_back_unused_bytes(state);
    EXPECT_EQ(position(), 3);  // the byte holding the last bit used is the last one taken
    EXPECT_EQ(state.bit_count, 4);
    EXPECT_EQ(get_bits(state, 12), 0x234u);
    EXPECT_EQ(get_bits(state, 16), 0x5678u);
    give_back_unused_bytes(state);
    EXPECT_EQ(position(), 6);
}

TEST(BitReader, GiveBackCountsStuffedPairs) {
    feed({0x12, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    EXPECT_EQ(get_bits(state, 4), 0x1u);
    give_back_unused_bytes(state);
    EXPECT_EQ(position(), 1);
    EXPECT_EQ(get_bits(state, 4), 0x2u);
    EXPECT_EQ(get_bits(state, 16), 0xFFFFu);
    EXPECT_EQ(get_bits(state, 8), 0x00u);
    give_back_unused_bytes(state);
    EXPECT_EQ(position(), 6);
}

TEST(BitReader, MarkerWhereBitsAreNeeded) {
    feed({0xAB, 0xFF, 0xD9});
    EXPECT_EQ(get_bits(state, 8), 0xABu);
    give_back_unused_bytes(state);
    EXPECT_EQ(position(), 1);  // the marker is left for the marker reader
    std::string c = expect_fault([] { get_bits(state, 1); });
    EXPECT_EQ(c, test::sjis("データ中にマーカー(D9)が現れました。\n"));
}

TEST(BitReader, ExtendFollowsTheStandardsFormulaInEveryCategory) {
    // T.81, F.2.2.1: V below 2^(T-1) stands for V - (2^T - 1); V itself otherwise. Category 16,
    // which 8-bit data never produces, gives its 16 bits as a signed number.
    EXPECT_EQ(extend(0, 0), 0);
    for (int s = 1; s <= 15; ++s)
        for (unsigned v = 0; v < (1u << s); ++v) {
            int expect = v < (1u << (s - 1)) ? static_cast<int>(v) - ((1 << s) - 1) : static_cast<int>(v);
            ASSERT_EQ(extend(v, s), expect) << "category " << s << ", bits " << v;
        }
    for (unsigned v = 0; v < (1u << 16); ++v) ASSERT_EQ(extend(v, 16), static_cast<std::int16_t>(v)) << v;
}

TEST(BitReader, HuffmanCodesShortLongAndUnmatched) {
    // Lengths 1 to 15 one code each, two of 16 bits: the last is the all-ones code.
    HuffmanTable t = table({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
                           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    // 0 | 10 | fifteen ones and 0 | sixteen ones | ...
    feed({0x5F, 0xFF, 0x00, 0xDF, 0xFF, 0x00, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(decode_huffman(state, t), 1);
    EXPECT_EQ(decode_huffman(state, t), 2);
    EXPECT_EQ(decode_huffman(state, t), 16);
    EXPECT_EQ(decode_huffman(state, t), 17);
    // Only one code, "0": a run of ones matches nothing; 17 bits go, the symbol is 0.
    HuffmanTable single = table({1}, {9});
    feed({0xFF, 0x00, 0xFF, 0x00, 0xBF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(decode_huffman(state, single), 0);
    EXPECT_EQ(decode_huffman(state, single), 9);
    EXPECT_EQ(get_bits(state, 6), 0x3Fu);
}

TEST(BitReader, SlowPathAtTheEndOfTheData) {
    // Few bytes before a marker: every code is decoded through the byte-at-a-time path.
    HuffmanTable t = table({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
                           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    feed({0x5F, 0xFF, 0x00, 0xDF, 0xFF, 0x00, 0xE0, 0xFF, 0xD9});
    EXPECT_EQ(decode_huffman(state, t), 1);
    EXPECT_EQ(decode_huffman(state, t), 2);
    EXPECT_EQ(decode_huffman(state, t), 16);
    EXPECT_EQ(decode_huffman(state, t), 17);
    give_back_unused_bytes(state);
    EXPECT_EQ(position(), 7);
}

TEST(BitReader, RestartMarkersInAnyOrderWithFillBytes) {
    feed({0xA5, 0x00, 0x12, 0xFF, 0xFF, 0xD5, 0x80, 0xFF, 0xD0, 0x40});
    state.restart_interval = 2;
    state.component_count = 3;
    state.info_level = 5;
    state.frame_components[2].dc_predictor = 9;
    EXPECT_EQ(get_bits(state, 3), 5u);
    stage.console.clear();
    process_restart(state);  // skips 0x00 0x12 and the fill bytes
    EXPECT_EQ(state.bit_count, 0);
    EXPECT_EQ(state.restart_countdown, 2);
    EXPECT_EQ(state.frame_components[2].dc_predictor, 0);
    EXPECT_EQ(get_bits(state, 1), 1u);
    process_restart(state);
    EXPECT_EQ(get_bits(state, 2), 1u);
    EXPECT_EQ(stage.console, "RST5: RST0: ");
}

TEST(BitReader, WrongMarkerAtARestartPoint) {
    feed({0x00, 0xFF, 0xD9});
    EXPECT_EQ(expect_fault([] { process_restart(state); }), test::sjis("データ中に予期しないマーカー(D9)が現れました。\n"));
}

TEST(BitReader, WideLoadsReadTheBytesInTheirOrderOnEveryProcessor) {
    const std::uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(load_be64(bytes), 0x0123456789ABCDEFull);
    // The cursor's eight-byte top-up and the byte-at-a-time reader give the same bits.
    std::vector<std::uint8_t> data;
    for (int k = 0; k < 64; ++k) data.push_back(static_cast<std::uint8_t>(k * 37 + 11));
    feed(data);
    std::vector<unsigned> plain;
    for (int k = 0; k < 20; ++k) plain.push_back(get_bits(state, 1 + k % 16));
    feed(data);
    BitCursor c = BitCursor::load(state);
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(c.count >= 16 || c.top_up());
        EXPECT_EQ(c.take_bits(1 + k % 16), plain[static_cast<std::size_t>(k)]) << k;
    }
}
