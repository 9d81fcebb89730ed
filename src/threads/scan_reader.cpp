#include "threads/scan_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jpeg/input_buffer.h"

namespace {
// Restart data without its markers, at most: past it the scan is left to one thread.
constexpr std::size_t max_pending_bytes = 8u << 20;
}

ScanReader::ScanReader(const ReaderSettings& settings, ChunkPool& pool) : settings_(settings), pool_(pool) {}

void ScanReader::start(DecoderState& record) {
    record_ = &record;
    InputBlock b{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[input_block_size]), 0};
    const long used = static_cast<long>(record.input_next - record.input_buffer);
    b.length = used + record.input_left;
    std::memcpy(b.bytes.get(), record.input_buffer, static_cast<std::size_t>(b.length));
    blocks_.push_back({std::move(b), -used});
    position_ = used;
    pending_starts_.push_back(0);
}

// Appends the file's next block; false at the end of the file, a read error or no memory. Room
// for the block is made before it is read, so that no block read is ever dropped: where memory
// runs out, it is not read, and the decoder on one thread reads it in its turn.
bool ScanReader::read_block_ahead() {
    if (blocks_.back().block.length <= 0) return false;
    const std::int64_t start = blocks_.back().start + blocks_.back().block.length;
    try {
        blocks_.push_back({InputBlock{}, start});
    } catch (const std::bad_alloc&) {
        return false;
    }
    try {
        blocks_.back().block = take_next_block(*record_);
    } catch (const std::bad_alloc&) {
        blocks_.pop_back();
        return false;
    }
    ++current_;
    position_ = 0;
    return blocks_.back().block.length > 0;
}

int ScanReader::next_byte() {
    for (;;) {
        FileBlock& b = current_block();
        if (position_ < b.block.length) return b.block.bytes[position_++];
        if (!read_block_ahead()) return -1;
    }
}

// Moves bytes into `pending_`, stuffing and restart markers out, until it holds `want` or the
// data ends. In a scan with restart markers it stops after a marker where a chunk can be cut
// (`cut_ready_`).
void ScanReader::destuff(std::size_t want) {
    while (!data_ended_ && pending_.size() < want) {
        if (settings_.interval != 0 && pending_.size() > max_pending_bytes) {
            data_ended_ = true;
            break;
        }
        FileBlock& b = current_block();
        if (position_ >= b.block.length) {
            if (!read_block_ahead()) data_ended_ = true;
            continue;
        }
        const std::uint8_t* p = b.block.bytes.get() + position_;
        const std::uint8_t* end = b.block.bytes.get() + b.block.length;
        const auto* ff = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
        const std::uint8_t* stop = ff != nullptr ? ff : end;
        pending_.insert(pending_.end(), p, stop);
        destuffed_ += static_cast<std::uint64_t>(stop - p);
        position_ += static_cast<long>(stop - p);
        if (ff == nullptr) continue;
        ++position_;
        int c = next_byte();
        int fills = 1;
        while (c == 0xFF) {
            ++fills;
            c = next_byte();
        }
        if (c == 0 && fills == 1) {
            pending_.push_back(0xFF);
            ++destuffed_;
            removed_ += 1;
            gaps_.push_back({destuffed_, removed_});
        } else if (settings_.interval != 0 && c >= 0xD0 && c <= 0xD7) {
            removed_ += static_cast<std::uint64_t>(fills) + 1;
            gaps_.push_back({destuffed_, removed_});
            markers_.push_back(static_cast<std::uint8_t>(c - 0xD0));
            if (pending_.size() >= cut_bytes_) {
                cut_ready_ = true;
                return;
            }
            pending_starts_.push_back(static_cast<std::uint32_t>(pending_.size()));
        } else {
            data_ended_ = true;  // a marker that ends the scan, or the end of the file
        }
    }
}

void ScanReader::prepare_chunks(int count) {
    if (settings_.interval != 0) return;
    pool_.prepare(count, chunk_room() + chunk_guard_bytes, 8 * static_cast<std::uint64_t>(chunk_room()));
}

std::unique_ptr<Chunk> ScanReader::chunk_of_pending(std::size_t own, std::size_t size) {
    auto c = pool_.take(std::max(size, chunk_room()) + chunk_guard_bytes);
    c->index = chunks_made_++;
    c->base = pending_base_;
    if (size > 0) std::memcpy(c->bytes.get(), pending_.data(), size);  // an empty list may have no data
    std::memset(c->bytes.get() + size, 0, chunk_guard_bytes);
    c->own_bits = 8 * static_cast<std::uint64_t>(own);
    c->limit_bits = 8 * static_cast<std::uint64_t>(size);
    return c;
}

int ScanReader::next_chunk_bytes() const {
    if (!settings_.small_first_chunks || chunks_made_ >= 4) return settings_.chunk_bytes;
    return std::min(settings_.chunk_bytes, 8192 << chunks_made_);
}

std::unique_ptr<Chunk> ScanReader::next_chunk() {
    const int own = next_chunk_bytes();
    if (settings_.interval == 0) {
        const std::size_t want = static_cast<std::size_t>(own + settings_.overlap_bytes);
        destuff(want + 1);
        if (data_ended_ && pending_.size() <= want) {
            auto c = chunk_of_pending(pending_.size(), pending_.size());
            c->records.make_room(8 * pending_.size());
            c->last = true;
            done_ = true;
            return c;
        }
        auto c = chunk_of_pending(static_cast<std::size_t>(own), want);
        c->records.make_room(8 * want);
        pending_.erase(pending_.begin(), pending_.begin() + own);
        pending_base_ += static_cast<std::uint64_t>(own);
        return c;
    }
    cut_ready_ = false;
    cut_bytes_ = static_cast<std::size_t>(own);
    destuff(~std::size_t{0});
    auto c = chunk_of_pending(pending_.size(), pending_.size());
    c->first_interval = next_interval_;
    c->interval_starts = std::move(pending_starts_);
    // An interval holds a known number of blocks, however many bits it takes.
    c->records.make_room(8 * pending_.size(), c->interval_starts.size() * settings_.interval_blocks);
    next_interval_ += static_cast<long>(c->interval_starts.size());
    if (!cut_ready_ || next_interval_ >= settings_.needed_intervals) {
        c->last = true;
        done_ = true;
    }
    pending_base_ = destuffed_;
    pending_.clear();
    pending_starts_.assign(1, 0);
    return c;
}

std::int64_t ScanReader::file_offset_of(std::uint64_t d) const {
    auto it = std::upper_bound(gaps_.begin(), gaps_.end(), d, [](std::uint64_t v, const Gap& g) { return v < g.position; });
    return static_cast<std::int64_t>(d + (it == gaps_.begin() ? 0 : std::prev(it)->removed));
}

std::size_t ScanReader::block_holding(std::int64_t offset) const {
    std::size_t k = 0;
    while (k + 1 < blocks_.size() && offset >= blocks_[k].start + std::max<long>(blocks_[k].block.length, 0)) ++k;
    return k;
}

void ScanReader::forget_markers_before(long j) {
    while (markers_dropped_ < j && !markers_.empty()) {
        markers_.pop_front();
        ++markers_dropped_;
    }
}

void ScanReader::forget_before(std::uint64_t bit) {
    const std::uint64_t d = bit / 8;
    const std::uint64_t asked_from = d > 0 ? d - 1 : 0;
    const std::int64_t keep_from = file_offset_of(asked_from) - 1;
    // Later offsets are asked for at asked_from or after: the last gap at or before it serves them.
    while (gaps_.size() > 1 && gaps_[1].position <= asked_from) gaps_.pop_front();
    while (blocks_.size() > 1 && current_ > dropped_ && blocks_.front().start + blocks_.front().block.length <= keep_from) {
        blocks_.pop_front();
        ++dropped_;
    }
}

void ScanReader::give_back_input(std::uint64_t bit, TakeUpState& s) {
    std::int64_t next = 0;
    int byte = 0;
    if (bit > 0) {
        const std::uint64_t d = (bit + 7) / 8 - 1;
        std::int64_t r = file_offset_of(d);
        const FileBlock& b = blocks_[block_holding(r)];
        byte = b.block.bytes[r - b.start];
        if (byte == 0xFF) ++r;  // its stuffed zero came with it
        next = r + 1;
    }
    // The block the reader stands in: the one holding the last byte fetched, or at the scan's
    // start the first, where it stood then.
    const std::size_t k = bit > 0 ? block_holding(next - 1) : 0;
    FileBlock& holder = blocks_[k];
    s.next_byte = static_cast<long>(next - holder.start);
    const int used = static_cast<int>(bit & 7);
    s.bit_count = used == 0 ? 0 : 8 - used;
    s.bit_buffer = used == 0 ? 0 : (static_cast<std::uint64_t>(byte) << 56) << used;
    s.blocks_after.reserve(blocks_.size() - k - 1);
    for (std::size_t i = k + 1; i < blocks_.size(); ++i) s.blocks_after.push_back(std::move(blocks_[i].block));
    s.block = std::move(holder.block);
    blocks_.clear();
    done_ = true;
}
