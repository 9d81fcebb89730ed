/*
 * Recycles chunks so that their large buffers outlast the stretch of data they were filled for. A
 * chunk given back waits in the pool as it is and is emptied only when it is taken again, outside
 * the lock, which guards just the list of spares.
 */
#include "threads/chunk.h"

#include <new>

#include "platform/builtins.h"

void Chunk::reset() {
    // The buffers are moved aside first because the assignment below puts every field back to its
    // default, including fields added later.
    std::unique_ptr<std::uint8_t[]> kept_bytes = std::move(bytes);
    const std::size_t kept_room = bytes_room;
    ChunkOutput kept_records = std::move(records), kept_meeting = std::move(meeting.blocks);
    std::vector<std::uint32_t> kept_starts = std::move(interval_starts);
    *this = Chunk{};
    kept_records.clear();
    kept_meeting.clear();
    kept_starts.clear();
    bytes = std::move(kept_bytes);
    bytes_room = kept_room;
    records = std::move(kept_records);
    meeting.blocks = std::move(kept_meeting);
    interval_starts = std::move(kept_starts);
}

// `from` must not refer to this chunk's own guessed_end or meeting.end: both are cleared before it
// is read.
void Chunk::decode_again_from(const ChunkCursor& from) {
    records.clear();
    breaks.clear();
    guessed_end_irregular = false;
    guessed_end = {};
    out_of_memory = false;
    decoded = false;
    ChunkOutput kept_meeting = std::move(meeting.blocks);
    kept_meeting.clear();
    meeting = Meeting{};
    meeting.blocks = std::move(kept_meeting);
    from_true_state = true;
    start = from;
}

void ChunkPool::prepare(int count, std::size_t bytes, std::uint64_t bits) {
    std::lock_guard lock(mutex_);
    try {
        for (int k = 0; k < count; ++k) {
            auto c = std::make_unique<Chunk>();
            c->bytes = uninitialised_array<std::uint8_t>(bytes);
            c->bytes_room = bytes;
            c->records.make_room(bits);
            spares_.push_back(std::move(c));
        }
    } catch (const std::bad_alloc&) {
    }
}

std::unique_ptr<Chunk> ChunkPool::take(std::size_t room) {
    std::unique_ptr<Chunk> c;
    {
        std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            c = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    if (c == nullptr) c = std::make_unique<Chunk>();
    else c->reset();
    if (c->bytes_room < room) {
        // Freed before the new one is allocated, so that the two are never held at once; the old
        // contents are lost.
        c->bytes.reset();
        c->bytes = uninitialised_array<std::uint8_t>(room);
        c->bytes_room = room;
    }
    return c;
}

void ChunkPool::give_back(std::unique_ptr<Chunk>& c) {
    std::lock_guard lock(mutex_);
    spares_.push_back(std::move(c));
}
