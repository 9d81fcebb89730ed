// The committer on chunks built by hand: where a row starts in a scan whose restart intervals
// do not divide its rows, and which of a chunk's records a meeting makes true when the chunk's
// guessed decoding broke off near the meeting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "threads/committer.h"

namespace {

// One-block MCUs of one component.
ScanTables grey_tables() {
    ScanTables t{};
    t.slot_count = 1;
    t.blocks_per_mcu = 1;
    t.blocks[0].slot = 0;
    return t;
}

BlockRecord record(std::uint64_t bit, int dc) { return {static_cast<std::uint32_t>(bit), 0, static_cast<std::int16_t>(dc), 0, 0}; }

// Block g starts at bit 20 g + 3 k after k intervals, its DC the predictor after it; each
// interval's data ends 5 bits after its last block's start.
std::uint64_t block_bit(long g, long interval) { return 20 * static_cast<std::uint64_t>(g) + 3 * static_cast<std::uint64_t>(g / interval); }
int block_dc(long g) { return static_cast<int>(7 * g % 50 - 20); }

}  // namespace

TEST(Committer, RowStartsWhereIntervalsDoNotDivideTheRows) {
    // What reading one MCU at a time has at the start of each row: before a restart marker due
    // there, the end of the interval's data; elsewhere the start of the row's first block; and
    // the predictor the MCU before it left.
    const struct Case {
        long mcus_a_row, interval, rows;
    } cases[] = {{5, 3, 4}, {7, 2, 3}, {4, 6, 5}, {3, 3, 3}, {1, 4, 9}, {6, 4, 3}, {2, 7, 8}};
    const ScanTables tables = grey_tables();
    for (const Case& k : cases) {
        const long blocks = k.mcus_a_row * k.rows;
        const long intervals = (blocks + k.interval - 1) / k.interval;
        auto c = std::make_unique<Chunk>();
        c->first_interval = 0;
        c->decoded = c->last = true;
        for (long g = 0; g < blocks; ++g) c->records.blocks.push_back(record(block_bit(g, k.interval), block_dc(g)));
        for (long j = 0; j < intervals; ++j) {
            const long first = j * k.interval, count = std::min(k.interval, blocks - first);
            c->pieces.push_back({static_cast<std::size_t>(first), static_cast<std::size_t>(count),
                                 block_bit(first + count - 1, k.interval) + 5});
        }
        Committer committer(tables, ChunkMode::full,
                            {static_cast<std::uint64_t>(blocks), static_cast<std::uint64_t>(k.interval), static_cast<unsigned>(k.interval)});
        ASSERT_TRUE(committer.commit(*c));
        EXPECT_FALSE(committer.stopped());
        EXPECT_EQ(committer.verified(), static_cast<std::uint64_t>(blocks));
        for (long r = 0; r < k.rows; ++r) {
            const long g = r * k.mcus_a_row;
            const std::string at = std::to_string(k.mcus_a_row) + " a row, intervals of " + std::to_string(k.interval) + ", row " +
                                   std::to_string(r);
            const RowStart s = committer.row_start_at(static_cast<std::uint64_t>(g));
            const std::uint64_t bit = g == 0 ? 0 : g % k.interval == 0 ? block_bit(g - 1, k.interval) + 5 : block_bit(g, k.interval);
            EXPECT_EQ(s.bit, bit) << at;
            EXPECT_EQ(s.predictor[0], g == 0 ? 0 : block_dc(g - 1)) << at;
            // The spans over the row's blocks start with the row's first block.
            const auto spans = committer.spans_over(static_cast<std::uint64_t>(g), static_cast<std::uint64_t>(g + k.mcus_a_row));
            ASSERT_FALSE(spans.empty()) << at;
            EXPECT_LE(spans.front().first, static_cast<std::uint64_t>(g)) << at;
            EXPECT_EQ(spans.front().blocks[g - static_cast<long>(spans.front().first)].bit, block_bit(g, k.interval)) << at;
        }
    }
}

TEST(Committer, BreaksAtAndAroundTheMeetingRecord) {
    // Chunk 0 decodes on into chunk 1 and meets its guessed record j = 4. Chunk 1's records are
    // true from j on, up to its first break past j: a break before j, or at j (where the run the
    // meeting found starts), leaves them all true.
    const ScanTables tables = grey_tables();
    const struct Case {
        long break_at;  // record of chunk 1 where its guessed decoding started again, -1 for none
        std::uint64_t verified;
        bool stopped;
    } cases[] = {{-1, 6 + 2 + 8, false}, {2, 6 + 2 + 8, false}, {4, 6 + 2 + 8, false}, {5, 6 + 2 + 1, true}, {9, 6 + 2 + 5, true}};
    for (const Case& k : cases) {
        const std::string at = "break at " + std::to_string(k.break_at);
        Chunk first, second;
        first.index = 0;
        first.own_bits = 600;
        first.limit_bits = 800;
        first.decoded = true;
        for (int b = 0; b < 6; ++b) first.records.blocks.push_back(record(100 * b, b));
        first.meeting.claimed = first.meeting.done = first.meeting.met = true;
        for (int b = 0; b < 2; ++b) first.meeting.blocks.blocks.push_back(record(600 + 50 * b, 10 + b));
        first.meeting.next_record = 4;
        first.meeting.end = {700, 0, {11, 0, 0}};
        second.index = 1;
        second.base = 75;
        second.own_bits = second.limit_bits = 1200;
        second.decoded = second.last = true;
        for (int b = 0; b < 12; ++b) second.records.blocks.push_back(record(25 * b, b));
        if (k.break_at >= 0) second.breaks.push_back({static_cast<std::size_t>(k.break_at), 25 * static_cast<std::uint64_t>(k.break_at)});
        Committer committer(tables, ChunkMode::full, {6 + 2 + 8, 0, 0});
        ASSERT_TRUE(committer.commit(first)) << at;
        ASSERT_TRUE(committer.commit(second)) << at;
        EXPECT_EQ(committer.verified(), k.verified) << at;
        EXPECT_EQ(committer.stopped(), k.stopped) << at;
        if (k.stopped) {
            EXPECT_EQ(committer.first_unverified(), k.verified) << at;
        }
    }
}
