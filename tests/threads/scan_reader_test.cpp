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

struct Reading {
    test::StageRecord stage;
    ChunkPool pool;
    const ReaderSettings settings{4096, 4096, 1, 3, 1, false};
    ScanReader reader{settings, pool};

    explicit Reading(const std::vector<std::uint8_t>& scan) {
        DecoderState& s = stage.state;
        std::memcpy(s.input_buffer, scan.data(), scan.size());
        s.input_next = s.input_buffer;
        s.input_left = static_cast<long>(scan.size());
        reader.start(s);
    }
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
