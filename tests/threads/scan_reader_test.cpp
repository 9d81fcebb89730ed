// The scan reader on a restart scan placed in the input block: the bytes it takes the stuffing
// and markers out of, and where it gives the input back, against offsets counted in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "threads/scan_reader.h"
#include "threads/take_up.h"

namespace {

// Three one-block intervals, a stuffed byte in the first two and `fills` fill bytes before the
// first marker, then EOI:
//   A1 A2 FF 00 A3 [FF x fills] FF D0 B1 FF 00 B2 FF D1 C1 FF D9
std::vector<std::uint8_t> restart_scan(int fills) {
    std::vector<std::uint8_t> b = {0xA1, 0xA2, 0xFF, 0x00, 0xA3};
    b.insert(b.end(), static_cast<std::size_t>(fills), 0xFF);
    for (int v : {0xFF, 0xD0, 0xB1, 0xFF, 0x00, 0xB2, 0xFF, 0xD1, 0xC1, 0xFF, 0xD9}) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// A reader on a scan whose file comes in the blocks given, the first in the input block.
struct Reading {
    test::StageRecord stage;
    ChunkPool pool;
    const ReaderSettings settings;
    ScanReader reader{settings, pool};

    Reading(const std::vector<std::vector<std::uint8_t>>& blocks, const ReaderSettings& s) : settings(s) {
        DecoderState& state = stage.state;
        std::memcpy(state.input_buffer, blocks[0].data(), blocks[0].size());
        state.input_next = state.input_buffer;
        state.input_left = static_cast<long>(blocks[0].size());
        for (std::size_t k = blocks.size(); k-- > 1;) {  // the next one last
            InputBlock b{std::make_unique<std::uint8_t[]>(blocks[k].size()), static_cast<long>(blocks[k].size())};
            std::memcpy(b.bytes.get(), blocks[k].data(), blocks[k].size());
            state.blocks_read_ahead.push_back(std::move(b));
        }
        reader.start(state);
    }
    explicit Reading(const std::vector<std::uint8_t>& scan) : Reading({scan}, {4096, 4096, 1, 3, 1, false}) {}
};

}  // namespace

TEST(ScanReader, RestartScanWithFillBytesBeforeAMarker) {
    for (int fills : {0, 1, 3}) {
        const std::string at = std::to_string(fills) + " fill bytes";
        // The de-stuffed bytes, each interval's start and the markers' numbers.
        {
            Reading r(restart_scan(fills));
            const std::unique_ptr<Chunk> c = r.reader.next_chunk();
            EXPECT_TRUE(c->last) << at;
            const std::vector<std::uint8_t> bytes(c->bytes.get(), c->bytes.get() + c->limit_bits / 8);
            EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xA1, 0xA2, 0xFF, 0xA3, 0xB1, 0xFF, 0xB2, 0xC1})) << at;
            EXPECT_EQ(c->interval_starts, (std::vector<std::uint32_t>{0, 4, 7})) << at;
            EXPECT_EQ(r.reader.marker_after_interval(0), 0) << at;
            EXPECT_EQ(r.reader.marker_after_interval(1), 1) << at;
        }
        // Where a reader fetching a byte at a time stands with the de-stuffed bits before `bit`
        // used: the file offset after the last byte fetched, and the bits of it left.
        const struct Stop {
            std::uint64_t bit;
            long next_byte;  // in the file, counted past the fill bytes
            int bits_left;
        } stops[] = {
            {0, 0, 0},
            {8 * 3, 4, 0},              // A1 A2 FF: its stuffed zero with it
            {8 * 4, 5, 0},              // the end of interval 0, before the fill bytes
            {8 * 4 + 3, 8 + fills, 5},  // three bits into B1, past the marker
            {8 * 7, 11 + fills, 0},     // B2, past its stuffed FF
            {8 * 8 - 1, 14 + fills, 1}, // into C1, past the second marker
        };
        for (const Stop& s : stops) {
            Reading r(restart_scan(fills));
            (void)r.reader.next_chunk();
            TakeUpState up;
            r.reader.give_back_input(s.bit, up);
            const std::string where = at + ", bit " + std::to_string(s.bit);
            EXPECT_EQ(up.next_byte, s.next_byte) << where;
            EXPECT_EQ(up.bit_count, s.bits_left) << where;
        }
    }
}

TEST(ScanReader, InputGivenBackAcrossBlocksAfterWhatWasForgotten) {
    // Blocks of five bytes, stuffed pairs split between two, and the input given back at every
    // byte after the blocks before were forgotten, as a take-up after rows handed out finds it.
    const std::vector<std::vector<std::uint8_t>> blocks = {{0x11, 0x12, 0x13, 0x14, 0xFF},
                                                           {0x00, 0x21, 0x22, 0xFF, 0x00},
                                                           {0x31, 0x32, 0x33, 0x34, 0x35},
                                                           {0xFF, 0x00, 0x41, 0xFF, 0xD9}};
    std::vector<std::uint8_t> file;
    for (const auto& b : blocks) file.insert(file.end(), b.begin(), b.end());
    // The file offset after each de-stuffed byte, with its stuffed zero.
    std::vector<long> after;
    for (long k = 0; k + 1 < static_cast<long>(file.size()) && !(file[k] == 0xFF && file[k + 1] != 0); ++k) {
        if (file[k] == 0xFF) ++k;
        after.push_back(k + 1);
    }
    ASSERT_EQ(after.size(), 15u);
    for (std::uint64_t bit = 8; bit <= 8 * after.size(); bit += 4) {
        for (std::uint64_t forget : {bit, bit / 2, std::uint64_t{0}}) {
            Reading r(blocks, {4, 4, 0, 0, 0, false});
            while (!r.reader.done()) (void)r.reader.next_chunk();
            if (forget > 0) r.reader.forget_before(forget);
            TakeUpState up;
            r.reader.give_back_input(bit, up);
            const std::string at = "bit " + std::to_string(bit) + ", forgotten before " + std::to_string(forget);
            const long next = after[(bit + 7) / 8 - 1];
            ASSERT_GT(up.next_byte, 0) << at;
            ASSERT_LE(up.next_byte, up.block.length) << at;
            // The block given back is the one holding the last byte fetched, the blocks after it
            // follow, and the reader stands where a byte-at-a-time reader would.
            const long block_start = next - up.next_byte;
            EXPECT_EQ(block_start % 5, 0) << at;
            EXPECT_EQ(up.block.bytes[up.next_byte - 1], file[static_cast<std::size_t>(next - 1)]) << at;
            EXPECT_EQ(up.blocks_after.size(), blocks.size() - 1 - static_cast<std::size_t>(block_start / 5)) << at;
            EXPECT_EQ(up.bit_count, bit % 8 == 0 ? 0 : 8 - static_cast<int>(bit % 8)) << at;
        }
    }
}
