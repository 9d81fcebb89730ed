#include "threads/committer.h"

#include <algorithm>

Committer::Committer(const ScanTables& tables, ChunkMode mode, const ScanShape& shape)
    : tables_(tables), mode_(mode), shape_(shape) {
}

void Committer::stop_at(std::uint64_t block) {
    if ((stopped_ && first_unverified_ <= block) || block >= shape_.total_blocks) return;
    stopped_ = true;
    first_unverified_ = block;
}

void Committer::add_span(const Chunk& c, const ChunkOutput& out, std::size_t from, std::size_t to, std::uint64_t end_bit,
                         const std::int16_t* dc_offset, const IntervalPiece* pieces) {
    if (to <= from) return;
    VerifiedSpan s{out.blocks.data() + from, out.coefficients.get(), verified_, to - from, 8 * c.base, end_bit, {},
                   pieces, c.first_interval};
    for (int k = 0; k < 3; ++k) s.dc_offset[k] = dc_offset[k];
    spans_.push_back(s);
    verified_ += to - from;
}

const VerifiedSpan& Committer::span_of(std::uint64_t g) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), g, [](std::uint64_t v, const VerifiedSpan& s) { return v < s.first; });
    return *std::prev(it);
}

// Where the block after block g starts; g is verified.
std::uint64_t Committer::bit_after(std::uint64_t g) const {
    const VerifiedSpan& s = span_of(g);
    // The last block of an interval ends before the marker, not where the next one starts.
    if (s.pieces != nullptr && (g + 1) % shape_.interval_blocks == 0)
        return s.base_bit + s.pieces[(g + 1) / shape_.interval_blocks - 1 - static_cast<std::uint64_t>(s.first_interval)].end_bit;
    if (g + 1 < s.first + s.count) return s.base_bit + s.blocks[g + 1 - s.first].bit;
    return s.base_bit + s.end_bit;
}

bool Committer::commit(Chunk& c) {
    if (stopped_ || verified_ >= shape_.total_blocks || !c.decoded) return false;
    if (c.out_of_memory) {
        stop_at(verified_);
    } else if (c.first_interval >= 0) {
        commit_intervals(c);
    } else {
        if (wants_decoded_again(c)) return false;
        // Its own records are verified from the block the chunk before met: they go first, so
        // that their rows need not wait for the next chunk to be decoded.
        if (!c.own_records_committed) {
            c.own_records_committed = true;
            c.goes_on = commit_own_records(c);
            if (c.goes_on && !c.meeting.done) return true;
        } else if (!c.meeting.done) {
            return false;
        }
        if (c.goes_on) commit_meeting(c);
    }
    ++next_chunk_;
    c.blocks_before_end = verified_;
    return true;
}

void Committer::commit_intervals(const Chunk& c) {
    const std::int16_t zero[3] = {0, 0, 0};
    if (static_cast<std::uint64_t>(c.first_interval) * shape_.interval_blocks != verified_) {
        stop_at(verified_);
        return;
    }
    // The intervals' records follow one another, and each counts its DC from zero after its
    // restart (the first from the scan's start): one span holds them all.
    if (!c.pieces.empty()) {
        const IntervalPiece& last = c.pieces.back();
        add_span(c, c.records, c.pieces.front().first, last.first + last.count, last.end_bit, zero, c.pieces.data());
    }
    if (c.intervals_failed) stop_at(verified_);
    else if (c.last && verified_ < shape_.total_blocks) stop_at(verified_);
}

// False where the scan cannot go on from this chunk's end: a failure, or its last chunk.
bool Committer::commit_own_records(const Chunk& c) {
    const std::size_t j = next_true_record_;
    std::size_t valid_end = c.records.blocks.size();
    bool fail = c.guessed_end_irregular;
    std::uint64_t fail_bit = c.guessed_end.bit;
    // The first chunk's true run, and a chunk's decoded from a true state, is the one that starts
    // at its first bit, before any record: a break at its first record ends it too. Elsewhere j
    // is a record met by the chunk before, and a run that starts there is the true one.
    const bool true_from_start = c.index == 0 || c.from_true_state;
    if (c.from_true_state) decode_next_again_ = false;
    for (const RunBreak& b : c.breaks)
        if (true_from_start ? b.index >= j : b.index > j) {
            valid_end = b.index;
            fail = true;
            fail_bit = b.fail_bit;
            break;
        }
    add_span(c, c.records, j, valid_end, fail_bit, dc_offset_);
    if (fail || c.last) {
        stop_at(verified_);
        return false;
    }
    return true;
}

// The blocks it decoded on into the next chunk's bytes, up to the state that chunk recorded.
void Committer::commit_meeting(const Chunk& c) {
    add_span(c, c.meeting.blocks, 0, c.meeting.blocks.blocks.size(), c.meeting.end.bit, dc_offset_);
    if (c.meeting.out_of_memory) {
        stop_at(verified_);
        return;
    }
    if (!c.meeting.met) {
        // The next chunk's bytes start at this one's own end.
        decode_next_again_ = true;
        true_start_ = c.meeting.end;
        true_start_.bit -= c.own_bits;
        next_true_record_ = 0;
        return;
    }
    ++meetings_met_;
    next_true_record_ = c.meeting.next_record;
    for (int k = 0; k < 3; ++k) dc_offset_[k] = static_cast<std::int16_t>(dc_offset_[k] + c.meeting.dc_offset[k]);
}

std::vector<VerifiedSpan> Committer::spans_over(std::uint64_t from, std::uint64_t to) const {
    std::vector<VerifiedSpan> out;
    for (auto it = std::prev(std::upper_bound(spans_.begin(), spans_.end(), from,
                                              [](std::uint64_t v, const VerifiedSpan& sp) { return v < sp.first; }));
         it != spans_.end() && it->first < to; ++it)
        out.push_back(*it);
    return out;
}

void Committer::forget_before(std::uint64_t g) {
    while (spans_.size() > 1 && spans_[1].first <= g) spans_.pop_front();
}

RowStart Committer::row_start_at(std::uint64_t g) const {
    RowStart p;
    // The predictors after the MCU before it: 0 at the scan's start; a restart due resets them
    // itself.
    if (g == 0) return p;
    // Before a restart the reader stands at the end of the interval's bits, not after the
    // marker: the end of the block before, always.
    p.bit = bit_after(g - 1);
    bool seen[3] = {};
    for (std::uint64_t h = g; h > 0 && g - h < static_cast<std::uint64_t>(tables_.blocks_per_mcu); --h) {
        const VerifiedSpan& sp = span_of(h - 1);
        const BlockRecord& r = sp.blocks[h - 1 - sp.first];
        const int slot = tables_.blocks[r.flags & block_position_mask].slot;
        if ((mode_ == ChunkMode::luma && slot != 0) || seen[slot]) continue;
        seen[slot] = true;
        p.predictor[slot] = static_cast<std::int16_t>(r.dc + sp.dc_offset[slot]);
    }
    return p;
}
