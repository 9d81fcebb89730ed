#include "pixels/parallel_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "threads/chunk_decoder.h"
#include "jpeg/input_buffer.h"
#include "output/row_writers.h"
#include "platform/console.h"
#include "platform/threads.h"
#include "state/kernels.h"

namespace {

constexpr int default_chunk_bytes = 64 * 1024;
constexpr int max_overlap_bytes = 4096;   // how far a worker may go past its chunk to meet the next
// Below these, starting threads and handing work round cost more than they save (measured):
// the full-size modes, whose writes take long, gain sooner than the reduced ones.
constexpr long min_pixels_full_size = 1L << 20;
constexpr long min_pixels_reduced = 4L << 20;
constexpr std::size_t ring_memory = 16u << 20;  // plane sets in flight, at most
constexpr std::size_t max_pending_bytes = 8u << 20;  // restart data without its markers, at most
// Entropy-coded data in the chunks in memory, beyond the first two: their records take about four
// times as much. Only restart intervals of many blocks make chunks this large.
constexpr std::size_t max_alive_bytes = 2u << 20;

// A run of a chunk's first decoding ended at a block that could not be decoded; the next run
// starts at `index` in its records.
struct RunBreak {
    std::size_t index;
    std::uint64_t fail_bit;
};

// Blocks of one restart interval decoded in a chunk.
struct IntervalPiece {
    std::size_t first;
    std::size_t count;
    std::uint64_t end_bit;
};

// A stretch of consecutive verified blocks: global block `first` is blocks[0].
struct Span {
    const BlockRecord* blocks;
    const std::uint32_t* coefficients;
    std::uint64_t first;
    std::uint64_t count;
    std::uint64_t base_bit;  // of the chunk whose bits the records count
    std::uint64_t end_bit;   // after the last block, counted like the records
    std::int16_t offset[3];  // added to the records' DC to give the true predictors
    // Restart scans: the chunk's intervals from `first_interval` on, each ending before its
    // marker.
    const IntervalPiece* pieces;
    long first_interval;
};

struct Chunk {
    long index = 0;
    std::uint64_t base = 0;  // offset of its first byte in the scan's bytes, stuffing and markers out
    std::unique_ptr<std::uint8_t[]> bytes;  // its own bytes, those after them it may read, zeroes
    std::size_t bytes_room = 0;
    std::uint64_t own_bits = 0;
    std::uint64_t limit_bits = 0;
    bool last = false;

    // Scans with restart markers: the intervals whose data it holds, from their starts.
    long first_interval = -1;
    std::vector<std::uint32_t> interval_starts;
    std::vector<IntervalPiece> pieces;
    bool exact_failed = false;

    // The first decoding, from a guessed state at its start (or the true one for chunk 0).
    ChunkOutput out;
    std::vector<RunBreak> breaks;
    bool end_irregular = false;  // its last run ended at a block it could not decode, at end.bit
    bool abandoned = false;      // memory ran out
    ChunkCursor end{};
    bool decoded = false;

    // Decoding on past its end until it meets a state the next chunk recorded.
    ChunkOutput overflow;
    bool sync_claimed = false;
    bool sync_done = false;
    bool synced = false;
    std::size_t sync_index = 0;
    bool own_committed = false, continues = false;
    std::int16_t rel[3] = {};
    std::uint64_t cont_end_bit = 0;

    std::uint64_t global_end = 0;  // once committed: global blocks before its end
};

// Where decoding one MCU at a time stands at the start of a row: the bit its first block starts
// at (before a restart marker due there, which is still to be read) and the predictors after the
// MCU before it. Taken when the rows before it are handed out, while their chunks' records are
// in memory, so that taking the scan up there needs no record.
struct RowStart {
    std::uint64_t bit = 0;
    std::int16_t predictor[3] = {};
};

struct RawBlock {
    InputBlock block;
    std::int64_t start;  // scan offset of bytes[0]: 0 is the scan's first byte
};

struct Gap {
    std::uint64_t position;  // de-stuffed offset from which it counts
    std::uint64_t removed;   // bytes taken out before that offset, in all
};

struct RowSlot {
    Planes planes;
    std::unique_ptr<std::uint8_t[]> pixels;  // full size: the row interleaved by its converter
    HeldConsole console;
    long row = -1;  // the row it holds, once converted or decoded
    bool decoded_here = false;  // by the one-thread decoder, into the planes alone
    int fault = 0;
    CoefficientBuffer last;  // the row's last MCU as converted
};

class Pipeline {
public:
    Pipeline(bool interleaved, const ScanPlan& plan, RowDecoder& rows, int plane_count)
        : plan_(plan), rows_(rows), kernels_(*plan.kernels), tables_(plan.tables) {
        const int mode = state.image_mode;
        mode_ = mode == 8 ? ChunkMode::dc : interleaved && mode == 1 ? ChunkMode::luma : ChunkMode::full;
        mcus_per_row_ = (state.image_width + plan.step_x - 1) / plan.step_x;
        rows_total_ = (state.image_height + plan.step_y - 1) / plan.step_y;
        row_blocks_ = static_cast<std::uint64_t>(mcus_per_row_) * tables_.blocks_per_mcu;
        total_blocks_ = row_blocks_ * static_cast<std::uint64_t>(rows_total_);
        interval_ = state.restart_interval;
        if (interval_ != 0) {
            const long mcus = static_cast<long>(mcus_per_row_) * rows_total_;
            needed_intervals_ = (mcus + static_cast<long>(interval_) - 1) / static_cast<long>(interval_);
            interval_blocks_ = static_cast<std::uint64_t>(interval_) * tables_.blocks_per_mcu;
        }
        workers_wanted_ = state.threads - 1;
        chunk_bytes_ = state.chunk_bytes > 0 ? state.chunk_bytes : default_chunk_bytes;
        overlap_ = std::min(chunk_bytes_, max_overlap_bytes);
        for (int k = 0; k < 3; ++k) initial_[k] = offset_[k] = state.frame_components[k].dc_predictor;
        next_row_start_ = row_start_after(0);
        rows_to_write_ = rows_total_;
        initial_countdown_ = state.restart_countdown;
        // Chunks in memory at once: enough to keep every worker busy, few enough that their
        // memory is used again soon (fresh pages cost a fault each).
        max_alive_ = state.threads + 3;

        const std::size_t slot_bytes = static_cast<std::size_t>(plane_count) * 8 * state.mcu_blocks_v * state.line_length;
        // Rows of few blocks go to a worker several at a time: handing a row over costs more
        // than converting a small one.
        const std::uint64_t task_blocks = mode_ == ChunkMode::dc ? 4096 : 1024;
        rows_per_task_ = static_cast<long>(std::min<std::uint64_t>((task_blocks + row_blocks_ - 1) / row_blocks_, 16));
        slots_ = static_cast<long>(std::clamp<std::size_t>(ring_memory / (slot_bytes + 1), 4,
                                                           std::max<std::size_t>(2 * state.threads + 2, 3 * rows_per_task_)));
        rows_per_task_ = std::clamp(slots_ / 3, 1L, rows_per_task_);
        // At full size the workers interleave the rows too, leaving the writer only the writes.
        interleaved_rows_ = plan.writer == write_rows_colour || plan.writer == write_rows_grey;
        const std::size_t row_pixels = static_cast<std::size_t>(state.image_width) * 8 * state.mcu_blocks_v;
        try {
            ring_ = std::make_unique<RowSlot[]>(static_cast<std::size_t>(slots_));
            auto sets = std::make_unique<Planes[]>(static_cast<std::size_t>(slots_));
            if (!allocate_plane_sets(sets.get(), static_cast<std::size_t>(slots_), plane_count)) ready_ = false;
            for (long k = 0; k < slots_; ++k) {
                ring_[k].planes = std::move(sets[k]);
                if (interleaved_rows_) ring_[k].pixels.reset(new std::uint8_t[3 * row_pixels]);
            }
        } catch (const std::bad_alloc&) {
            ready_ = false;
        }
    }

    // However the scan ended, no thread outlives the pipeline.
    ~Pipeline() {
        if (writer_.joinable() || !workers_.empty()) abandon();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool ready() const { return ready_; }

    // False, with nothing read, when no thread can be had.
    bool run() {
        if (!start_threads()) return false;
        try {
            read_first_block();
            commit_and_dispatch();
            if (writer_status_ != 0) {
                abandon();
                throw ExitRequest{writer_status_};
            }
            if (failed_) take_up_on_one_thread();
            else finish();
        } catch (const std::bad_alloc&) {
            // Past the point where one thread could take over without memory of its own: the
            // rows written so far stay, as where one thread runs out.
            abandon();
            fail(Msg::out_of_memory);
        } catch (...) {
            abandon();
            throw;
        }
        return true;
    }

private:
    // ---- threads -------------------------------------------------------------------------

    bool start_threads() {
        try {
            workers_.reserve(static_cast<std::size_t>(workers_wanted_));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!start_thread(writer_, [this] { write_rows(); })) return false;
        // As many workers as the system gives; with none, this thread does their tasks.
        for (int k = 0; k < workers_wanted_; ++k) {
            std::thread t;
            if (!start_thread(t, [this] { work(); })) break;
            workers_.push_back(std::move(t));
        }
        return true;
    }

    // Each condition has one kind of waiter; a notification costs a system call, so it is made
    // only when that waiter waits. All under m_.
    void wake_committer() {
        if (committer_waiting_) event_.notify_one();
    }
    void wake_writer() {
        if (writer_waiting_) ring_changed_.notify_one();
    }
    // The writer waits for its rows in order: other rows placed change nothing for it.
    void wake_writer_for(long first_row, long count) {
        if (writer_row_ >= first_row && writer_row_ < first_row + count) wake_writer();
    }
    void wait_for_event(std::unique_lock<std::mutex>& lock) {
        committer_waiting_ = true;
        event_.wait(lock);
        committer_waiting_ = false;
    }

    bool has_task() const { return !convert_q_.empty() || !decode_q_.empty(); }

    std::function<void()> pop_task() {
        std::deque<std::function<void()>>& q = !convert_q_.empty() ? convert_q_ : decode_q_;
        std::function<void()> task = std::move(q.front());
        q.pop_front();
        return task;
    }

    void run_one_task(std::unique_lock<std::mutex>& lock) {
        std::function<void()> task = pop_task();
        ++running_;
        lock.unlock();
        task();
        lock.lock();
        --running_;
        // Tasks finishing matter to the committer only when it waits for the workers to stop;
        // otherwise a finished decoding says so itself.
        if (draining_) wake_committer();
    }

    void work() {
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_workers_;
            work_.wait(lock, [this] { return stop_ || has_task(); });
            --idle_workers_;
            if (!has_task()) return;
            run_one_task(lock);
        }
    }

    void enqueue(std::deque<std::function<void()>>& q, std::function<void()> task) {
        q.push_back(std::move(task));
        if (idle_workers_ > 0) work_.notify_one();
    }

    // Lets the tasks in hand finish, drops those not started, and ends the workers.
    void stop_workers(bool keep_conversions) {
        std::unique_lock lock(m_);
        draining_ = true;
        decode_q_.clear();
        if (!keep_conversions) convert_q_.clear();
        while (has_task() || running_ > 0) {
            if (has_task()) run_one_task(lock);
            else wait_for_event(lock);
        }
        stop_ = true;
        work_.notify_all();
        lock.unlock();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    void end_writer() {
        if (writer_.joinable()) writer_.join();
    }

    void abandon() {
        {
            std::lock_guard lock(m_);
            abandon_ = true;
            wake_writer();
        }
        stop_workers(false);
        end_writer();
    }

    // ---- the writer ----------------------------------------------------------------------

    RowSlot& slot(long row) { return ring_[row % slots_]; }

    void write_rows() {
        for (long row = 0;; ++row) {
            RowSlot* s;
            {
                std::unique_lock lock(m_);
                writer_waiting_ = true;
                writer_row_ = row;
                ring_changed_.wait(lock, [&] { return abandon_ || row >= rows_to_write_ || slot(row).row == row; });
                writer_waiting_ = false;
                if (abandon_ || row >= rows_to_write_) return;
                s = &slot(row);
            }
            int status = 0;
            try {
                s->console.print();
                if (s->fault != 0) return;
                if (interleaved_rows_ && !s->decoded_here) write_interleaved_rows(s->pixels.get(), static_cast<int>(row * plan_.step_y));
                else plan_.writer(kernels_, s->planes.lines, static_cast<int>(row * plan_.step_y));
            } catch (const ExitRequest& e) {
                status = e.status;
            } catch (const std::bad_alloc&) {
                status = report_out_of_memory();
            }
            std::lock_guard lock(m_);
            if (status != 0) {
                writer_status_ = status;
            } else {
                written_ = row + 1;
                s->row = -1;
            }
            wake_committer();
            if (status != 0) return;
        }
    }

    // ---- reading ahead -------------------------------------------------------------------

    void read_first_block() {
        InputBlock b{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[input_block_size]), 0};
        const long used = static_cast<long>(state.input_next - state.input_buffer);
        b.length = used + state.input_left;
        std::memcpy(b.bytes.get(), state.input_buffer, static_cast<std::size_t>(b.length));
        raw_.push_back({std::move(b), -used});
        scan_pos_ = used;
        pending_starts_.push_back(0);
    }

    RawBlock& scan_block() { return raw_[scan_block_ - raw_popped_]; }

    // Appends the file's next block; false at the end of the file, a read error or no memory.
    // Room for the block is made before it is read, so that no block read is ever dropped:
    // where memory runs out, it is not read, and the decoder on one thread reads it in its turn.
    bool read_block_ahead() {
        if (raw_.back().block.length <= 0) return false;
        const std::int64_t start = raw_.back().start + raw_.back().block.length;
        try {
            raw_.push_back({InputBlock{}, start});
        } catch (const std::bad_alloc&) {
            return false;
        }
        try {
            raw_.back().block = take_next_block();
        } catch (const std::bad_alloc&) {
            raw_.pop_back();
            return false;
        }
        ++scan_block_;
        scan_pos_ = 0;
        return raw_.back().block.length > 0;
    }

    int next_byte() {
        for (;;) {
            RawBlock& b = scan_block();
            if (scan_pos_ < b.block.length) return b.block.bytes[scan_pos_++];
            if (!read_block_ahead()) return -1;
        }
    }

    // Moves bytes into `pending_`, stuffing and restart markers out, until it holds `want` or
    // the data ends. In a scan with restart markers it stops after a marker where a chunk can
    // be cut (`cut_ready_`).
    void scan_more(std::size_t want) {
        while (!data_ended_ && pending_.size() < want) {
            if (interval_ != 0 && pending_.size() > max_pending_bytes) {
                data_ended_ = true;
                break;
            }
            RawBlock& b = scan_block();
            if (scan_pos_ >= b.block.length) {
                if (!read_block_ahead()) data_ended_ = true;
                continue;
            }
            const std::uint8_t* p = b.block.bytes.get() + scan_pos_;
            const std::uint8_t* end = b.block.bytes.get() + b.block.length;
            const auto* ff = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
            const std::uint8_t* stop = ff != nullptr ? ff : end;
            pending_.insert(pending_.end(), p, stop);
            destuffed_ += static_cast<std::uint64_t>(stop - p);
            scan_pos_ += static_cast<long>(stop - p);
            if (ff == nullptr) continue;
            ++scan_pos_;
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
            } else if (interval_ != 0 && c >= 0xD0 && c <= 0xD7) {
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

    // A chunk from the spares where one is left (its memory is resident and its vectors keep
    // their room), or a new one.
    std::unique_ptr<Chunk> fresh_chunk(std::size_t room) {
        std::unique_ptr<Chunk> c;
        {
            std::lock_guard lock(m_);
            if (!spares_.empty()) {
                c = std::move(spares_.back());
                spares_.pop_back();
            }
        }
        if (c == nullptr) {
            c = std::make_unique<Chunk>();
        } else {
            std::unique_ptr<std::uint8_t[]> bytes = std::move(c->bytes);
            const std::size_t bytes_room = c->bytes_room;
            ChunkOutput out = std::move(c->out), overflow = std::move(c->overflow);
            std::vector<std::uint32_t> starts = std::move(c->interval_starts);
            *c = Chunk{};
            out.clear();
            overflow.clear();
            starts.clear();
            c->out = std::move(out);
            c->overflow = std::move(overflow);
            c->interval_starts = std::move(starts);
            if (bytes_room >= room) {
                c->bytes = std::move(bytes);
                c->bytes_room = bytes_room;
            }
        }
        if (c->bytes == nullptr) {
            c->bytes.reset(new std::uint8_t[room]);
            c->bytes_room = room;
        }
        return c;
    }

    std::unique_ptr<Chunk> new_chunk(std::size_t own, std::size_t size) {
        auto c = fresh_chunk(std::max(size, static_cast<std::size_t>(chunk_bytes_ + overlap_)) + chunk_guard_bytes);
        c->index = chunks_made_++;
        c->base = pending_base_;
        if (size > 0) std::memcpy(c->bytes.get(), pending_.data(), size);  // an empty list may have no data
        std::memset(c->bytes.get() + size, 0, chunk_guard_bytes);
        c->own_bits = 8 * static_cast<std::uint64_t>(own);
        c->limit_bits = 8 * static_cast<std::uint64_t>(size);
        return c;
    }

    // The first chunks are small, so that the first rows reach the writer soon.
    int next_chunk_bytes() const {
        if (state.chunk_bytes > 0 || chunks_made_ >= 4) return chunk_bytes_;
        return std::min(chunk_bytes_, 8192 << chunks_made_);
    }

    std::unique_ptr<Chunk> produce_chunk() {
        const int own = next_chunk_bytes();
        if (interval_ == 0) {
            const std::size_t want = static_cast<std::size_t>(own + overlap_);
            scan_more(want + 1);
            if (data_ended_ && pending_.size() <= want) {
                auto c = new_chunk(pending_.size(), pending_.size());
                c->out.make_room(8 * pending_.size());
                c->last = true;
                reader_done_ = true;
                return c;
            }
            auto c = new_chunk(static_cast<std::size_t>(own), want);
            c->out.make_room(8 * want);
            pending_.erase(pending_.begin(), pending_.begin() + own);
            pending_base_ += static_cast<std::uint64_t>(own);
            return c;
        }
        cut_ready_ = false;
        cut_bytes_ = static_cast<std::size_t>(own);
        scan_more(~std::size_t{0});
        auto c = new_chunk(pending_.size(), pending_.size());
        c->first_interval = next_interval_;
        c->interval_starts = std::move(pending_starts_);
        // An interval holds a known number of blocks, however many bits it takes.
        c->out.make_room(8 * pending_.size(), c->interval_starts.size() * interval_blocks_);
        next_interval_ += static_cast<long>(c->interval_starts.size());
        if (!cut_ready_ || next_interval_ >= needed_intervals_) {
            c->last = true;
            reader_done_ = true;
        }
        pending_base_ = destuffed_;
        pending_.clear();
        pending_starts_.assign(1, 0);
        return c;
    }

    // The scan offset of the de-stuffed byte d.
    std::int64_t raw_of(std::uint64_t d) const {
        auto it = std::upper_bound(gaps_.begin(), gaps_.end(), d, [](std::uint64_t v, const Gap& g) { return v < g.position; });
        return static_cast<std::int64_t>(d + (it == gaps_.begin() ? 0 : std::prev(it)->removed));
    }

    // The index in raw_ of the block holding the scan offset.
    std::size_t raw_block_holding(std::int64_t offset) const {
        std::size_t k = 0;
        while (k + 1 < raw_.size() && offset >= raw_[k].start + std::max<long>(raw_[k].block.length, 0)) ++k;
        return k;
    }

    void release_raw_before(std::uint64_t bit) {
        const std::uint64_t d = bit / 8;
        const std::int64_t keep_from = raw_of(d > 0 ? d - 1 : 0) - 1;
        while (raw_.size() > 1 && scan_block_ > raw_popped_ &&
               raw_.front().start + raw_.front().block.length <= keep_from) {
            raw_.pop_front();
            ++raw_popped_;
        }
    }

    // ---- decoding tasks ------------------------------------------------------------------

    void decode_speculatively(Chunk* c) {
        ChunkCursor cur{0, 0, {0, 0, 0}};
        try {
            for (;;) {
                if (decode_chunk_blocks(tables_, mode_, c->bytes.get(), c->own_bits, c->limit_bits, cur, c->out)) break;
                // Codes resynchronise: a fresh guess a byte further on.
                const std::uint64_t next = ((cur.bit >> 3) + 1) << 3;
                if (next >= c->own_bits) {
                    c->end_irregular = true;
                    break;
                }
                c->breaks.push_back({c->out.blocks.size(), cur.bit});
                cur = {next, 0, {0, 0, 0}};
            }
        } catch (const std::bad_alloc&) {
            c->abandoned = true;
        }
        c->end = cur;
        // The boundaries this decoding completes are met here straight away: they take a few
        // codes, less than handing them to another worker would cost.
        Chunk* pairs[2][2] = {};
        {
            std::lock_guard lock(m_);
            c->decoded = true;
            claim_sync(chunk_at(c->index - 1), pairs[0]);
            claim_sync(c, pairs[1]);
            if (pairs[0][0] == nullptr && pairs[1][0] == nullptr) wake_committer();
        }
        for (auto& pair : pairs)
            if (pair[0] != nullptr) synchronise(pair[0], pair[1]);
    }

    void decode_intervals(Chunk* c) {
        try {
            const long per_mcu = tables_.blocks_per_mcu;
            const long mcus_total = static_cast<long>(mcus_per_row_) * rows_total_;
            for (std::size_t k = 0; k < c->interval_starts.size(); ++k) {
                const long j = c->first_interval + static_cast<long>(k);
                if (j >= needed_intervals_) break;
                const long mcus = std::min<long>(static_cast<long>(interval_), mcus_total - j * static_cast<long>(interval_));
                const std::uint64_t end_byte =
                    k + 1 < c->interval_starts.size() ? c->interval_starts[k + 1] : c->limit_bits / 8;
                ChunkCursor cur{8 * static_cast<std::uint64_t>(c->interval_starts[k]), 0, {0, 0, 0}};
                if (j == 0)
                    for (int s = 0; s < 3; ++s) cur.predictor[s] = initial_[s];
                const std::size_t before = c->out.blocks.size();
                const bool ok = decode_chunk_blocks(tables_, mode_, c->bytes.get(), 8 * end_byte, 8 * end_byte, cur, c->out,
                                                    static_cast<std::uint64_t>(mcus * per_mcu));
                const std::size_t got = c->out.blocks.size() - before;
                c->pieces.push_back({before, got, cur.bit});
                // The marker must follow the interval's last byte straight away.
                if (!ok || got < static_cast<std::size_t>(mcus * per_mcu) ||
                    (j + 1 < needed_intervals_ && (cur.bit + 7) / 8 != end_byte)) {
                    c->exact_failed = true;
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            c->abandoned = true;
        }
        std::lock_guard lock(m_);
        c->decoded = true;
        wake_committer();
    }

    // The predictor a chunk's records counted for `slot` before record j, in the chunk's terms.
    std::int16_t local_predictor_before(const Chunk& c, std::size_t j, int slot) const {
        std::size_t run_start = 0;
        for (const RunBreak& b : c.breaks)
            if (b.index <= j) run_start = b.index;
        for (std::size_t k = j; k > run_start; --k) {
            const BlockRecord& r = c.out.blocks[k - 1];
            if (tables_.blocks[r.flags & block_position_mask].slot == slot) return r.dc;
        }
        return 0;
    }

    void synchronise(Chunk* c, const Chunk* next) {
        ChunkCursor cur = c->end;
        const std::vector<BlockRecord>& rec = next->out.blocks;
        const std::uint64_t shift = 8 * (next->base - c->base);
        std::size_t j = 0;
        bool synced = false;
        try {
            while (!c->end_irregular && !c->abandoned && !next->abandoned) {
                while (j < rec.size() && rec[j].bit + shift < cur.bit) ++j;
                if (j == rec.size()) break;
                if (rec[j].bit + shift == cur.bit && (rec[j].flags & block_position_mask) == cur.position) {
                    synced = true;
                    break;
                }
                if (cur.bit >= c->limit_bits) break;
                if (!decode_chunk_blocks(tables_, mode_, c->bytes.get(), c->limit_bits, c->limit_bits, cur, c->overflow, 1)) break;
            }
        } catch (const std::bad_alloc&) {
            synced = false;
        }
        c->cont_end_bit = cur.bit;
        c->sync_index = j;
        if (synced)
            for (int s = 0; s < 3; ++s)
                c->rel[s] = static_cast<std::int16_t>(cur.predictor[s] - local_predictor_before(*next, j, s));
        std::lock_guard lock(m_);
        c->synced = synced;
        c->sync_done = true;
        wake_committer();
    }

    Chunk* chunk_at(long index) {
        if (chunks_.empty()) return nullptr;
        const long k = index - chunks_.front()->index;
        if (k < 0 || k >= static_cast<long>(chunks_.size())) return nullptr;
        return chunks_[static_cast<std::size_t>(k)].get();
    }

    // Claims the continuation of c into the next chunk once both are decoded: `pair` gets the two.
    void claim_sync(Chunk* c, Chunk* (&pair)[2]) {
        if (c == nullptr || c->last || c->sync_claimed || !c->decoded) return;
        Chunk* next = chunk_at(c->index + 1);
        if (next == nullptr || !next->decoded) return;
        c->sync_claimed = true;
        pair[0] = c;
        pair[1] = next;
    }

    // ---- committing ----------------------------------------------------------------------

    // The first block not verified; the one-thread decoder takes the scan up from the start of
    // its row, where the verified blocks tell the position.
    void set_fail(std::uint64_t block) {
        if ((failed_ && fail_block_ <= block) || block >= total_blocks_) return;
        failed_ = true;
        fail_block_ = block;
    }

    void add_span(const Chunk& c, const ChunkOutput& out, std::size_t from, std::size_t to, std::uint64_t end_bit,
                  const std::int16_t* offset, const IntervalPiece* pieces = nullptr) {
        if (to <= from) return;
        Span s{out.blocks.data() + from, out.coefficients.get(), committed_end_, to - from, 8 * c.base, end_bit, {},
               pieces, c.first_interval};
        for (int k = 0; k < 3; ++k) s.offset[k] = offset[k];
        spans_.push_back(s);
        committed_end_ += to - from;
    }

    // Where the block after global block g starts; g is verified.
    std::uint64_t bit_after(std::uint64_t g) const {
        const Span& s = span_of(g);
        // The last block of an interval ends before the marker, not where the next one starts.
        if (s.pieces != nullptr && (g + 1) % interval_blocks_ == 0)
            return s.base_bit + s.pieces[(g + 1) / interval_blocks_ - 1 - static_cast<std::uint64_t>(s.first_interval)].end_bit;
        if (g + 1 < s.first + s.count) return s.base_bit + s.blocks[g + 1 - s.first].bit;
        return s.base_bit + s.end_bit;
    }

    const Span& span_of(std::uint64_t g) const {
        auto it = std::upper_bound(spans_.begin(), spans_.end(), g, [](std::uint64_t v, const Span& s) { return v < s.first; });
        return *std::prev(it);
    }

    bool try_commit() {
        if (failed_ || committed_end_ >= total_blocks_) return false;
        Chunk* c = chunk_at(next_commit_);
        if (c == nullptr || !c->decoded) return false;
        if (c->abandoned) {
            set_fail(committed_end_);
        } else if (c->first_interval >= 0) {
            commit_intervals(*c);
        } else {
            // Its own records are verified from the block the chunk before met: they go first,
            // so that their rows need not wait for the next chunk to be decoded.
            if (!c->own_committed) {
                c->own_committed = true;
                c->continues = commit_own_records(*c);
                if (c->continues && !c->sync_done) return true;
            } else if (!c->sync_done) {
                return false;
            }
            if (c->continues) commit_continuation(*c);
        }
        ++next_commit_;
        c->global_end = committed_end_;
        return true;
    }

    void commit_intervals(const Chunk& c) {
        const std::int16_t zero[3] = {0, 0, 0};
        if (c.first_interval * static_cast<std::uint64_t>(interval_) * tables_.blocks_per_mcu != committed_end_) {
            set_fail(committed_end_);
            return;
        }
        // The intervals' records follow one another, and each counts its DC from zero after
        // its restart (the first from the scan's start): one span holds them all.
        if (!c.pieces.empty()) {
            const IntervalPiece& last = c.pieces.back();
            add_span(c, c.out, c.pieces.front().first, last.first + last.count, last.end_bit, zero, c.pieces.data());
        }
        if (c.exact_failed) set_fail(committed_end_);
        else if (c.last && committed_end_ < total_blocks_) set_fail(committed_end_);
    }

    // False where the scan cannot go on from this chunk's end: a failure, or its last chunk.
    bool commit_own_records(const Chunk& c) {
        const std::size_t j = next_start_;
        const std::size_t n = c.out.blocks.size();
        std::size_t valid_end = n;
        bool fail = c.end_irregular;
        std::uint64_t fail_bit = c.end.bit;
        // The first chunk's valid run is the one that starts at the scan's first bit, before
        // any record: a break at its first record ends it too. Elsewhere j is a record met by
        // the chunk before, and a run that starts there is the valid one.
        for (const RunBreak& b : c.breaks)
            if (c.index == 0 ? b.index >= j : b.index > j) {
                valid_end = b.index;
                fail = true;
                fail_bit = b.fail_bit;
                break;
            }
        add_span(c, c.out, j, valid_end, fail_bit, offset_);
        if (fail || c.last) {
            set_fail(committed_end_);
            return false;
        }
        return true;
    }

    // The blocks it decoded on into the next chunk's bytes, up to the state that chunk recorded.
    void commit_continuation(const Chunk& c) {
        add_span(c, c.overflow, 0, c.overflow.blocks.size(), c.cont_end_bit, offset_);
        if (!c.synced) {
            set_fail(committed_end_);
            return;
        }
        next_start_ = c.sync_index;
        for (int k = 0; k < 3; ++k) offset_[k] = static_cast<std::int16_t>(offset_[k] + c.rel[k]);
    }

    // ---- rows ----------------------------------------------------------------------------

    // Rows row .. row + count - 1 to a worker.
    void dispatch(long row, long count) {
        for (long r = row; r < row + count; ++r) {
            RowSlot& s = slot(r);
            s.console.clear();
            s.fault = 0;
            const long first_mcu = r * mcus_per_row_;
            if (interval_ != 0 && state.info_level >= 5) {
                ConsoleHeldIn held(s.console.text);
                for (long m = first_mcu; m < first_mcu + mcus_per_row_; ++m)
                    if (m > 0 && m % static_cast<long>(interval_) == 0)
                        say(Msg::restart_trace, {static_cast<int>(markers_[static_cast<std::size_t>(m / interval_ - 1)])});
            }
        }
        const std::uint64_t from = static_cast<std::uint64_t>(row) * row_blocks_, to = from + count * row_blocks_;
        std::vector<Span> spans;
        for (auto it = std::prev(std::upper_bound(spans_.begin(), spans_.end(), from,
                                                  [](std::uint64_t v, const Span& sp) { return v < sp.first; }));
             it != spans_.end() && it->first < to; ++it)
            spans.push_back(*it);
        enqueue(convert_q_, [this, row, count, spans = std::move(spans)] { convert_rows(row, count, spans); });
        if (row > 0) release_raw_before(next_row_start_.bit);
        next_row_start_ = row_start_after(to);
    }

    // The start of the row after global block g - 1; those blocks are verified.
    RowStart row_start_after(std::uint64_t g) const {
        RowStart p;
        // The predictors after the MCU before it; a restart due resets them itself.
        const long m = static_cast<long>(g / tables_.blocks_per_mcu);
        for (int s = 0; s < 3; ++s) p.predictor[s] = interval_ != 0 && m > static_cast<long>(interval_) ? 0 : initial_[s];
        if (g == 0) return p;
        // Before a restart the reader stands at the end of the interval's bits, not after the
        // marker: the end of the block before, always.
        p.bit = bit_after(g - 1);
        bool seen[3] = {};
        for (std::uint64_t h = g; h > 0 && g - h < static_cast<std::uint64_t>(tables_.blocks_per_mcu); --h) {
            const Span& sp = span_of(h - 1);
            const BlockRecord& r = sp.blocks[h - 1 - sp.first];
            const int slot = tables_.blocks[r.flags & block_position_mask].slot;
            if ((mode_ == ChunkMode::luma && slot != 0) || seen[slot]) continue;
            seen[slot] = true;
            p.predictor[slot] = static_cast<std::int16_t>(r.dc + sp.offset[slot]);
        }
        return p;
    }

    void build_block(const Span& sp, const BlockRecord& r, const McuBlock& mb, CoefficientBuffer& mcu,
                     std::int16_t** pending, int& pending_count) const {
        std::int16_t* blk = mcu.block[mb.slot][mb.h][mb.v];
        if (mode_ == ChunkMode::luma && mb.slot != 0) return;
        const auto predictor = static_cast<std::int16_t>(r.dc + sp.offset[mb.slot]);
        const auto dc = static_cast<std::int16_t>(predictor * mb.quant[0]);
        if (mode_ == ChunkMode::dc) {
            blk[0] = static_cast<std::int16_t>(dc >> 3);
            return;
        }
        if ((r.flags & block_flat) != 0) {
            const auto v = static_cast<std::int16_t>(dc >> 3);
            for (int k = 0; k < 64; ++k) blk[k] = v;
            return;
        }
        std::memset(blk, 0, 64 * sizeof(std::int16_t));
        blk[0] = dc;
        const std::uint32_t* e = sp.coefficients + r.first;
        for (int k = 0; k < r.count; ++k) blk[e[k] >> 16] = static_cast<std::int16_t>(e[k] & 0xFFFF);
        pending[pending_count++] = blk;
    }

    void convert_rows(long row, long count, const std::vector<Span>& spans) {
        // Each MCU writes every block the converter reads: one buffer serves the rows in turn.
        alignas(32) CoefficientBuffer mcu{};
        std::size_t si = 0;
        for (long r = row; r < row + count; ++r) convert_row(r, slot(r), spans, si, mcu);
        std::lock_guard lock(m_);
        for (long r = row; r < row + count; ++r) slot(r).row = r;
        wake_writer_for(row, count);
    }

    void convert_row(long row, RowSlot& s, const std::vector<Span>& spans, std::size_t& si, CoefficientBuffer& mcu) {
        std::uint64_t g = static_cast<std::uint64_t>(row) * row_blocks_;
        for (int x = 0; x < mcus_per_row_; ++x) {
            std::int16_t* pending[48];
            int pending_count = 0;
            for (int u = 0; u < tables_.blocks_per_mcu; ++u, ++g) {
                while (g >= spans[si].first + spans[si].count) ++si;
                const Span& sp = spans[si];
                build_block(sp, sp.blocks[g - sp.first], tables_.blocks[u], mcu, pending, pending_count);
            }
            int k = 0;
            for (; k + 1 < pending_count; k += 2) kernels_.idct_pair(pending[k], pending[k + 1]);
            if (k < pending_count) kernels_.idct(pending[k]);
            plan_.converter(mcu, s.planes.lines, x * plan_.step_x);
        }
        if (interleaved_rows_) {
            const int lines = used_lines(static_cast<int>(row * plan_.step_y));
            const bool grey = plan_.writer == write_rows_grey;
            for (int i = 0; i < lines; ++i) {
                const std::uint8_t* r = s.planes.lines.line_start[0][i];
                kernels_.interleave(r, grey ? r : s.planes.lines.line_start[1][i], grey ? r : s.planes.lines.line_start[2][i],
                                    s.pixels.get() + 3 * static_cast<std::size_t>(state.image_width) * i, state.image_width);
            }
        }
        s.decoded_here = false;
        s.last = mcu;
    }

    // The blocks an MCU writes, from one buffer into another.
    void copy_written_blocks(const CoefficientBuffer& from, CoefficientBuffer& to) const {
        for (int u = 0; u < tables_.blocks_per_mcu; ++u) {
            const McuBlock& mb = tables_.blocks[u];
            if (mode_ == ChunkMode::luma && mb.slot != 0) continue;
            const std::int16_t* a = from.block[mb.slot][mb.h][mb.v];
            std::int16_t* b = to.block[mb.slot][mb.h][mb.v];
            if (mode_ == ChunkMode::dc) b[0] = a[0];
            else std::memcpy(b, a, 64 * sizeof(std::int16_t));
        }
    }

    // Rows the workers take: all, or those before the row of the first block not verified.
    long rows_to_hand_out() const { return failed_ ? static_cast<long>(fail_block_ / row_blocks_) : rows_total_; }

    void commit_and_dispatch() {
        std::unique_lock lock(m_);
        for (;;) {
            if (writer_status_ != 0) return;
            bool progressed = false;
            try {
                // One chunk a round, so that commits and rows are not held up by reading. Past
                // the usual number, one more only where the next rows to dispatch need it to be
                // committed (a row can span many chunks).
                const long next_rows = std::min(rows_per_task_, rows_total_ - next_row_);
                const bool row_waits = next_commit_ + 1 >= chunks_made_ &&
                                       committed_end_ < static_cast<std::uint64_t>(next_row_ + next_rows) * row_blocks_;
                const bool room = static_cast<long>(chunks_.size()) < max_alive_ &&
                                  (chunks_.size() < 2 || alive_bytes_ < max_alive_bytes);
                if (!reader_done_ && !failed_ && (room || row_waits)) {
                    lock.unlock();
                    std::unique_ptr<Chunk> made = produce_chunk();
                    lock.lock();
                    Chunk* c = made.get();
                    chunks_.push_back(std::move(made));
                    alive_bytes_ += c->limit_bits / 8;
                    if (c->first_interval >= 0) enqueue(decode_q_, [this, c] { decode_intervals(c); });
                    else enqueue(decode_q_, [this, c] { decode_speculatively(c); });
                    progressed = true;
                }
            } catch (const std::bad_alloc&) {
                if (!lock.owns_lock()) lock.lock();
                reader_done_ = true;
                set_fail(committed_end_);
            }
            // Where memory runs out, the one-thread decoder takes the scan up from the first block
            // not committed, or the first row not handed out.
            try {
                while (try_commit()) progressed = true;
            } catch (const std::bad_alloc&) {
                set_fail(committed_end_);
            }
            for (;;) {
                const long count = std::min(rows_per_task_, rows_to_hand_out() - next_row_);
                if (count <= 0 || static_cast<std::uint64_t>(next_row_ + count) * row_blocks_ > committed_end_ ||
                    next_row_ + count > written_ + slots_)
                    break;
                try {
                    dispatch(next_row_, count);
                } catch (const std::bad_alloc&) {
                    set_fail(static_cast<std::uint64_t>(next_row_) * row_blocks_);
                    break;
                }
                next_row_ += count;
                progressed = true;
            }
            if (next_row_ == rows_to_hand_out() && (failed_ || committed_end_ >= total_blocks_)) return;
            // A chunk is used again once the rows with blocks in it are written (rows are written
            // only once handed out); the last chunk stays to the end.
            const std::uint64_t still_needed = static_cast<std::uint64_t>(written_) * row_blocks_;
            while (chunks_.size() > 1 && chunks_.front()->index < next_commit_ && chunks_.front()->global_end <= still_needed) {
                const std::size_t bytes = chunks_.front()->limit_bits / 8;
                spares_.push_back(std::move(chunks_.front()));
                alive_bytes_ -= bytes;
                chunks_.pop_front();
                progressed = true;
            }
            if (progressed) continue;
            // This thread reads and commits: it lends a hand only with rows to convert, which
            // are short, unless it is the only one.
            if (!convert_q_.empty() || (workers_.empty() && has_task())) run_one_task(lock);
            else wait_for_event(lock);
        }
    }

    // ---- handing the scan to the record --------------------------------------------------

    // Sets the record's bit reader, input and predictors where reading one MCU at a time stands
    // when MCU `mcu`, the first of a row, is next: the bytes holding the bits before it fetched,
    // with their stuffing, and the blocks read ahead handed back.
    void hand_over(std::uint64_t mcu, const RowStart& start) {
        const std::uint64_t bit = start.bit;
        std::int64_t next_raw = 0;
        int byte = 0;
        if (bit > 0) {
            const std::uint64_t d = (bit + 7) / 8 - 1;
            std::int64_t r = raw_of(d);
            const RawBlock& b = raw_[raw_block_holding(r)];
            byte = b.block.bytes[r - b.start];
            if (byte == 0xFF) ++r;  // its stuffed zero came with it
            next_raw = r + 1;
        }
        // The block the reader stands in: the one holding the last byte fetched, or at the scan's
        // start the first, where it stood then.
        const std::size_t k = bit > 0 ? raw_block_holding(next_raw - 1) : 0;
        const RawBlock& holder = raw_[k];
        std::memcpy(state.input_buffer, holder.block.bytes.get(), static_cast<std::size_t>(holder.block.length));
        state.input_next = state.input_buffer + (next_raw - holder.start);
        state.input_left = holder.block.length - (next_raw - holder.start);
        const int used = static_cast<int>(bit & 7);
        state.bit_count = used == 0 ? 0 : 8 - used;
        state.bit_buffer = used == 0 ? 0 : (static_cast<std::uint64_t>(byte) << 56) << used;
        std::vector<InputBlock> after;
        after.reserve(raw_.size() - k - 1);
        for (std::size_t i = k + 1; i < raw_.size(); ++i) after.push_back(std::move(raw_[i].block));
        raw_.clear();
        give_back_blocks(after);

        for (int s = 0; s < 3; ++s) state.frame_components[s].dc_predictor = start.predictor[s];
        const long m = static_cast<long>(mcu);
        if (interval_ != 0 && m > 0)
            state.restart_countdown = static_cast<long>(interval_) - (m - 1) % static_cast<long>(interval_);
        else
            state.restart_countdown = initial_countdown_;
    }

    // The rows from the one holding the first block not verified on, decoded on this thread into
    // the ring and written by the writer, as one thread would.
    void take_up_on_one_thread() {
        // Every row before it has been handed out: the scan is taken up where the next would be.
        const long row0 = next_row_;
        stop_workers(true);
        hand_over(static_cast<std::uint64_t>(row0) * mcus_per_row_, next_row_start_);
        if (row0 > 0) copy_written_blocks(slot(row0 - 1).last, state.coefficients);
        int fault = 0;
        for (long row = row0; row < rows_total_; ++row) {
            RowSlot* s;
            {
                std::unique_lock lock(m_);
                while (writer_status_ == 0 && row >= written_ + slots_) wait_for_event(lock);
                if (writer_status_ != 0) break;
                s = &slot(row);
            }
            s->fault = decode_row_holding_console(rows_, s->planes.lines, s->console);
            s->decoded_here = true;
            std::lock_guard lock(m_);
            s->row = row;
            if (s->fault != 0) {
                fault = s->fault;
                rows_to_write_ = row + 1;
            }
            wake_writer_for(row, 1);
            if (fault != 0) break;
        }
        {
            std::lock_guard lock(m_);
            if (writer_status_ != 0 || fault != 0) {
                abandon_ = writer_status_ != 0;
                wake_writer();
            }
        }
        end_writer();
        if (writer_status_ != 0) throw ExitRequest{writer_status_};
        if (fault != 0) throw ExitRequest{fault};
    }

    void finish() {
        {
            std::unique_lock lock(m_);
            while (written_ < rows_total_ && writer_status_ == 0) {
                if (has_task()) run_one_task(lock);
                else wait_for_event(lock);
            }
        }
        if (writer_status_ != 0) {
            abandon();
            throw ExitRequest{writer_status_};
        }
        stop_workers(false);
        end_writer();
        const std::uint64_t mcus = static_cast<std::uint64_t>(rows_total_) * mcus_per_row_;
        hand_over(mcus, next_row_start_);
        copy_written_blocks(slot(rows_total_ - 1).last, state.coefficients);
    }

    const ScanPlan& plan_;
    RowDecoder& rows_;
    const Kernels& kernels_;
    const ScanTables& tables_;
    ChunkMode mode_ = ChunkMode::full;
    int mcus_per_row_ = 0;
    long rows_total_ = 0;
    std::uint64_t row_blocks_ = 0, total_blocks_ = 0;
    unsigned interval_ = 0;
    long needed_intervals_ = 0;
    std::uint64_t interval_blocks_ = 0;
    int chunk_bytes_ = 0, overlap_ = 0;
    std::int16_t initial_[3] = {};
    long initial_countdown_ = 0;
    int workers_wanted_ = 0;
    long max_alive_ = 0;
    std::size_t alive_bytes_ = 0;  // data in the chunks in memory
    bool ready_ = true;
    bool interleaved_rows_ = false;

    // Reading ahead (this thread only).
    std::deque<RawBlock> raw_;
    std::size_t scan_block_ = 0, raw_popped_ = 0;
    long scan_pos_ = 0;
    std::vector<std::uint8_t> pending_;
    std::uint64_t pending_base_ = 0, destuffed_ = 0, removed_ = 0;
    std::vector<std::uint32_t> pending_starts_;
    long next_interval_ = 0;
    bool data_ended_ = false, cut_ready_ = false, reader_done_ = false;
    std::size_t cut_bytes_ = 0;  // restart data in a chunk, at least
    long chunks_made_ = 0;
    std::vector<Gap> gaps_;
    std::vector<std::uint8_t> markers_;

    // Shared, under m_.
    std::mutex m_;
    std::condition_variable work_, event_, ring_changed_;
    std::deque<std::function<void()>> convert_q_, decode_q_;
    int running_ = 0;
    int idle_workers_ = 0;
    bool committer_waiting_ = false, writer_waiting_ = false;
    long writer_row_ = 0;  // the row the writer writes next
    bool draining_ = false;
    bool stop_ = false, abandon_ = false;
    std::deque<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::unique_ptr<Chunk>> spares_;
    long next_commit_ = 0;
    std::vector<Span> spans_;
    std::uint64_t committed_end_ = 0;
    std::size_t next_start_ = 0;
    std::int16_t offset_[3] = {};
    bool failed_ = false;
    std::uint64_t fail_block_ = 0;
    long next_row_ = 0;
    RowStart next_row_start_;  // of row next_row_
    long written_ = 0;
    long rows_to_write_ = 0;
    int writer_status_ = 0;
    long slots_ = 0;
    long rows_per_task_ = 1;
    std::unique_ptr<RowSlot[]> ring_;

    std::thread writer_;
    std::vector<std::thread> workers_;
};

}  // namespace

bool scan_suits_threads(const ScanPlan& plan) {
    if (state.threads < 2 || state.bit_count != 0) return false;
    for (int k = 0; k < state.mcu_slots; ++k)
        if (state.scan_components[k].frame_index != k) return false;
    if (plan.step_x != 8 * state.mcu_blocks_h || plan.step_y != 8 * state.mcu_blocks_v) return false;
    const long rows = (state.image_height + plan.step_y - 1) / plan.step_y;
    const long per_row = (state.image_width + plan.step_x - 1) / plan.step_x;
    if (rows < 2) return false;
    const bool full_size = state.image_mode == 0 || state.image_mode == 1;
    // The reduced modes gain only with two workers beside this thread: with one, the hand-over
    // costs more than the writes it overlaps (measured on two processors).
    if (state.chunk_bytes == 0 && !full_size && state.threads < 3) return false;
    if (state.chunk_bytes == 0 &&
        static_cast<long>(state.image_width) * state.image_height < (full_size ? min_pixels_full_size : min_pixels_reduced))
        return false;
    if (state.restart_interval != 0) {
        // Intervals are the chunks: ones longer than a few rows would leave the workers idle.
        if (state.restart_countdown != static_cast<long>(state.restart_interval) + 1) return false;
        if (static_cast<long>(state.restart_interval) > 4 * per_row) return false;
    }
    return true;
}

bool decode_scan_on_threads(bool interleaved, const ScanPlan& plan, RowDecoder& rows, int plane_count) {
    std::unique_ptr<Pipeline> p;
    try {
        p = std::make_unique<Pipeline>(interleaved, plan, rows, plane_count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!p->ready()) return false;
    return p->run();
}
