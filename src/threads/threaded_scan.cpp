#include "threads/threaded_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "decode/bit_reader.h"
#include "output/row_writers.h"
#include "platform/builtins.h"
#include "platform/console.h"
#include "platform/threads.h"
#include "threads/chunk_decoding.h"
#include "threads/committer.h"
#include "threads/ordered_writer.h"
#include "threads/row_converter.h"
#include "threads/scan_reader.h"
#include "threads/take_up.h"
#include "threads/task_pool.h"
#include "threads/writer_thread.h"

namespace {

constexpr int default_chunk_bytes = 64 * 1024;
constexpr int max_overlap_bytes = 16384;  // how far a worker may go past its chunk to meet the next
constexpr std::size_t ring_memory = 16u << 20;  // plane sets in flight, at most
// Rows in flight where memory allows: a ring of as many rows as threads leaves every thread
// waiting whenever one is held up (a virtual processor taken away, a slow write), and a larger
// one fills up all the same, the writes being the slowest stage, each row's memory a fresh
// page fault once (docs/performance.md has the sizes tried).
constexpr std::size_t ring_rows = 16;
// Entropy-coded data in the chunks in memory, beyond the first two: their records take about four
// times as much. Only restart intervals of many blocks make chunks this large.
constexpr std::size_t max_alive_bytes = 2u << 20;
// How long the calling thread, waiting for rows to be written, waits before it looks again
// without being woken: about a row of a 12 MP picture's writes, doubled while nothing comes, so
// that a write held up for long costs it few wake-ups, up to far less than the ring's rows take.
constexpr std::chrono::microseconds writer_poll{100}, max_writer_poll{800};

int chunk_bytes_of(const DecoderState& record) { return record.chunk_bytes > 0 ? record.chunk_bytes : default_chunk_bytes; }

// Restart intervals the scan's MCUs fill, 0 without restart markers.
long intervals_needed(long mcus, unsigned interval) {
    return interval == 0 ? 0 : (mcus + static_cast<long>(interval) - 1) / static_cast<long>(interval);
}

std::uint64_t interval_blocks(const ScanPlan& plan, unsigned interval) {
    return static_cast<std::uint64_t>(interval) * plan.tables.blocks_per_mcu;
}

ChunkMode chunk_mode_of_scan(bool interleaved, const DecoderState& record) {
    const int mode = record.image_mode;
    return mode == 8 ? ChunkMode::dc : interleaved && mode == 1 ? ChunkMode::luma : ChunkMode::full;
}

// The scheduling of a threaded scan. The calling thread reads, commits and hands out rows
// (commit_and_hand_out); the workers run the chunk tasks and row tasks it queues, row tasks
// first; the ordered writer writes the rows; at the end, or where the committer stopped, the
// calling thread takes the scan up on one thread.
class ThreadedScan {
public:
    // The workers read the record, never write it: only the calling thread does, reading ahead
    // and taking the scan up once the workers have stopped.
    // Taken up on one thread, the scan goes on into `planes` with the writer thread where
    // `writer_pays`, and writes its rows itself otherwise.
    ThreadedScan(bool interleaved, RowDecoder& rows, const Planes& planes, bool writer_pays, DecoderState& record);
    // However the scan ended, no thread outlives it.
    ~ThreadedScan() { abandon(); }
    ThreadedScan(const ThreadedScan&) = delete;
    ThreadedScan& operator=(const ThreadedScan&) = delete;

    bool ready() const { return ready_ && writer_->ready(); }
    // False, with nothing read, when no thread can be had.
    bool decode();

private:
    // Ends the writer and the workers at once, whatever is left to do.
    void abandon();

    // ---- waiting -------------------------------------------------------------------------
    // Under the pool's lock, once its conditions are found unmet: waits for the next event. `met`
    // tests again, after the count is read, what the writer changes without the lock, so that
    // no event between the two is lost. With `poll`, where rows written are what it waits for,
    // the writer does not wake it: it waits poll_wait_ at most and looks again. A wake-up is a
    // system call on the writer's thread, whose writes bound the run.
    template <class Met>
    void wait_for_event(Lock& lock, Met met, bool poll = false) {
        writer_wakes_.store(!poll);
        const unsigned seen = events_.seen();
        if (!met()) {
            Unlocked free(lock);
            if (!events_.wait_after(seen, poll ? poll_wait_ : std::chrono::microseconds{}))
                poll_wait_ = std::min(2 * poll_wait_, max_writer_poll);
        }
        writer_wakes_.store(true);
    }
    // What the calling thread waits for from the writer: `rows` rows written, or a write failed.
    bool written_or_failed(long rows) const { return writer_->written() >= rows || writer_->status() != 0; }

    // ---- chunks, on the workers -----------------------------------------------------------
    void decode_chunk(Chunk* c) noexcept;
    Chunk* chunk_at(long index);
    Chunk* claim_meeting(Chunk* c);

    // ---- the calling thread: the steps of commit_and_hand_out -----------------------------
    void commit_and_hand_out();
    bool read_ahead(Lock& lock);
    bool commit_chunks(Lock& lock);
    bool decode_again(Lock& lock, Chunk* c);
    bool hand_out_ready_rows(Lock& lock);
    void hand_out_rows(Lock& lock, long row, long count);
    bool release_used_chunks();
    void wait_for_progress(Lock& lock);
    long rows_to_hand_out() const {
        return committer_.stopped() ? static_cast<long>(committer_.first_unverified() / converter_.row_blocks()) : rows_total_;
    }
    TakeUpState take_up_state();
    void take_up_on_one_thread();
    void end_after_last_row();

    DecoderState& state_;
    const ScanPlan& plan_;
    RowDecoder& rows_;
    const Planes& planes_;
    const bool writer_pays_;
    const ChunkMode mode_;
    RowConverter converter_;
    long rows_total_;
    unsigned interval_;
    long initial_countdown_;
    ChunkDecoding decoding_;
    int workers_wanted_;
    long max_alive_;
    long rows_per_task_ = 1;
    // Where the last rows waited for room in the ring, not for their blocks, the writes bound
    // the run: a task then takes an eighth of the ring, so that a worker is woken for two rows
    // or so, not for each, and the writer is not left waiting for a long task's first row.
    long rows_per_task_ring_bound_ = 1;
    bool ring_bound_ = false;
    long task_rows() const { return ring_bound_ ? rows_per_task_ring_bound_ : rows_per_task_; }
    bool ready_ = true;
    ChunkPool pool_;
    ScanReader reader_;
    Committer committer_;
    std::unique_ptr<OrderedWriter> writer_;
    // The last MCU of each row task, by its last row's slot: the take-up starts from it.
    std::unique_ptr<CoefficientBuffer[]> last_mcu_;

    // The calling thread's wake-ups: chunks decoded, rows written, tasks ended while draining.
    EventCount events_;
    TaskPool tasks_{events_};  // its lock guards the chunks' flags and the members below
    std::atomic<long> wake_at_written_{0};  // the rows written that wake the waiting calling thread
    std::atomic<bool> writer_wakes_{true};   // false while the calling thread looks again by itself
    std::chrono::microseconds poll_wait_{writer_poll};
    std::deque<std::unique_ptr<Chunk>> chunks_;  // in memory, in order
    std::size_t alive_bytes_ = 0;                // data in them
    long next_row_ = 0;                          // the next row to hand out
    RowStart next_row_start_;                    // of that row
    long chunks_decoded_again_ = 0;              // that the chunk before did not meet
};

ThreadedScan::ThreadedScan(bool interleaved, RowDecoder& rows, const Planes& planes, bool writer_pays, DecoderState& record)
    : state_(record),
      plan_(rows.plan),
      rows_(rows),
      planes_(planes),
      writer_pays_(writer_pays),
      mode_(chunk_mode_of_scan(interleaved, record)),
      converter_(rows.plan, mode_, record),
      rows_total_(mcu_rows_of(rows.plan, record)),
      interval_(record.restart_interval),
      initial_countdown_(record.restart_countdown),
      decoding_{rows.plan.tables, mode_, interval_, intervals_needed(converter_.mcus_per_row() * rows_total_, interval_),
                converter_.mcus_per_row() * rows_total_},
      workers_wanted_(record.threads - 1),
      // Chunks in memory at once: enough to keep every worker busy, few enough that their memory
      // is used again soon (fresh pages cost a fault each).
      max_alive_(record.threads + 3),
      reader_({chunk_bytes_of(record), std::min(chunk_bytes_of(record), max_overlap_bytes), interval_,
               decoding_.needed_intervals, interval_blocks(rows.plan, interval_), record.chunk_bytes == 0},
              pool_),
      committer_(rows.plan.tables, mode_,
                 {converter_.row_blocks() * static_cast<std::uint64_t>(rows_total_), interval_blocks(rows.plan, interval_),
                  interval_}) {
    const int plane_count = interleaved ? 3 : 1;
    const std::size_t slot_bytes = static_cast<std::size_t>(plane_count) * 8 * record.mcu_blocks_v * record.line_length;
    // Rows of few blocks go to a worker several at a time: handing a row over costs more than
    // converting a small one.
    const std::uint64_t task_blocks = mode_ == ChunkMode::dc ? 4096 : 1024;
    const std::uint64_t row_blocks = converter_.row_blocks();
    rows_per_task_ = static_cast<long>(std::min<std::uint64_t>((task_blocks + row_blocks - 1) / row_blocks, 16));
    const long slots = static_cast<long>(std::clamp<std::size_t>(ring_memory / (slot_bytes + 1), 4,
                                                                 std::max({ring_rows, static_cast<std::size_t>(record.threads) + 3,
                                                                           3 * static_cast<std::size_t>(rows_per_task_)})));
    rows_per_task_ = std::clamp(slots / 3, 1L, rows_per_task_);
    rows_per_task_ring_bound_ = std::max(rows_per_task_, slots / 8);
    const std::size_t row_pixels = static_cast<std::size_t>(record.image_width) * 8 * record.mcu_blocks_v;
    writer_ = std::make_unique<OrderedWriter>(record, plan_, slots, plane_count, converter_.interleaves() ? 3 * row_pixels : 0,
                                              rows_total_);
    try {
        // Left as allocated, so that no page of it is touched before a row task copies its MCU
        // in: only a task's copy is ever read.
        last_mcu_ = uninitialised_array<CoefficientBuffer>(static_cast<std::size_t>(slots));
    } catch (const std::bad_alloc&) {
        ready_ = false;
    }
    // Row tasks run on the workers and on the calling thread.
    if (!converter_.prepare_scratch(workers_wanted_ + 1)) ready_ = false;
    reader_.prepare_chunks(static_cast<int>(max_alive_));
    next_row_start_ = committer_.row_start_at(0);
    // A row written matters to the calling thread only where it waits for that many.
    writer_->set_row_done_hook([this](long written) {
        if (!writer_wakes_.load() && written < rows_total_ && writer_->status() == 0) return;
        if (written_or_failed(wake_at_written_.load())) events_.add();
    });
}

bool ThreadedScan::decode() {
    if (!writer_->start()) return false;
    // As many workers as the system gives; with none, this thread does their tasks.
    if (!tasks_.start(workers_wanted_)) {
        writer_->stop();
        return false;
    }
    ++state_.thread_report.scans_on_workers;
    try {
        reader_.start(state_);
        commit_and_hand_out();
        if (writer_->status() != 0) {
            abandon();
            throw ExitRequest{writer_->status()};
        }
        if (committer_.stopped()) take_up_on_one_thread();
        else end_after_last_row();
    } catch (const std::bad_alloc&) {
        // Past the point where one thread could take over without memory of its own: the rows
        // written so far stay, as where one thread runs out.
        abandon();
        state_.console->fail(Msg::out_of_memory);
    } catch (...) {
        abandon();
        throw;
    }
    return true;
}

void ThreadedScan::abandon() {
    writer_->stop();
    tasks_.drain(false);
}

// ---- chunks ------------------------------------------------------------------------------

Chunk* ThreadedScan::chunk_at(long index) {
    if (chunks_.empty()) return nullptr;
    const long k = index - chunks_.front()->index;
    if (k < 0 || k >= static_cast<long>(chunks_.size())) return nullptr;
    return chunks_[static_cast<std::size_t>(k)].get();
}

// Claims the meeting of c with the next chunk once both are decoded: the next chunk, or nullptr.
Chunk* ThreadedScan::claim_meeting(Chunk* c) {
    if (c == nullptr || c->last || c->meeting.claimed || !c->decoded) return nullptr;
    Chunk* next = chunk_at(c->index + 1);
    if (next == nullptr || !next->decoded) return nullptr;
    c->meeting.claimed = true;
    return next;
}

void ThreadedScan::decode_chunk(Chunk* c) noexcept {
    if (c->first_interval >= 0) {
        decode_intervals(decoding_, *c);
        Lock lock = tasks_.lock();
        c->decoded = true;
        events_.add();
        return;
    }
    decode_from_guesses(decoding_, *c);
    // The meetings this decoding makes possible are made here straight away: they take a few
    // codes, less than handing them to another worker would cost.
    Chunk* pairs[2][2] = {};
    {
        Lock lock = tasks_.lock();
        c->decoded = true;
        Chunk* before = chunk_at(c->index - 1);
        if (Chunk* next = claim_meeting(before)) pairs[0][0] = before, pairs[0][1] = next;
        if (Chunk* next = claim_meeting(c)) pairs[1][0] = c, pairs[1][1] = next;
        if (pairs[0][0] == nullptr && pairs[1][0] == nullptr) events_.add();
    }
    for (auto& pair : pairs) {
        if (pair[0] == nullptr) continue;
        meet_next_chunk(decoding_, *pair[0], *pair[1]);
        Lock lock = tasks_.lock();
        pair[0]->meeting.done = true;
        events_.add();
    }
}

// The chunk the committer waits for, decoded again from the true state where the chunk before
// did not meet it, ahead of every other chunk task: the scan waits for it. A decoding or meeting
// of it still on a worker is let finish first; false until then.
bool ThreadedScan::decode_again(Lock& lock, Chunk* c) {
    if (!c->decoded || (c->meeting.claimed && !c->meeting.done)) return false;
    c->decode_again_from(committer_.true_start());
    tasks_.enqueue(lock, [this, c] { decode_chunk(c); }, TaskPool::Queue::normal, true);
    return true;
}

// Chunks decoded again, more than half of those committed, after which the scan goes on on one
// thread: a guessed decoding that meets the true one in none of them (every block the same run
// of bits, say) only doubles the work.
constexpr long min_chunks_decoded_again = 2;

// ---- the calling thread ------------------------------------------------------------------

// Rows row .. row + count - 1 to a worker, with what they print.
void ThreadedScan::hand_out_rows(Lock& lock, long row, long count) {
    const long mcus_per_row = converter_.mcus_per_row();
    const auto interval = static_cast<long>(interval_);
    // The restart markers read before row r's MCUs are those after intervals
    // first_marker(r) - 1 on: one before each MCU m > 0 that starts an interval.
    const auto first_marker = [&](long r) { return std::max(1L, (r * mcus_per_row + interval - 1) / interval); };
    for (long r = row; r < row + count; ++r) {
        RowSlot& s = writer_->slot_of(r);
        s.console.clear();
        s.fault = 0;
        if (interval != 0) {
            ConsoleHeldIn held(*state_.console, s.console.text);
            for (long j = first_marker(r); j * interval < (r + 1) * mcus_per_row; ++j)
                report_restart(state_, reader_.marker_after_interval(j - 1));
        }
    }
    const std::uint64_t from = static_cast<std::uint64_t>(row) * converter_.row_blocks(), to = from + count * converter_.row_blocks();
    CoefficientBuffer& last = last_mcu_[static_cast<std::size_t>((row + count - 1) % writer_->slots())];
    tasks_.enqueue(lock, [this, row, count, &last, spans = committer_.spans_over(from, to)] {
        converter_.convert(row, count, spans, *writer_, last);
    }, TaskPool::Queue::urgent);
    if (row > 0) reader_.forget_before(next_row_start_.bit);
    next_row_start_ = committer_.row_start_at(to);
    committer_.forget_before(from);
    if (interval != 0) reader_.forget_markers_before(first_marker(row + count) - 1);
}

// Reads, commits and hands out until every row is handed out or the committer stops, each round
// a step of each kind; waits where no step could be taken. Where memory runs out, the committer
// stops, and the one-thread decoder takes the scan up from the first block not committed, or
// the first row not handed out.
void ThreadedScan::commit_and_hand_out() {
    Lock lock = tasks_.lock();
    const std::uint64_t row_blocks = converter_.row_blocks();
    for (;;) {
        if (writer_->status() != 0) return;
        bool progressed = read_ahead(lock);
        progressed = commit_chunks(lock) || progressed;
        progressed = hand_out_ready_rows(lock) || progressed;
        if (next_row_ == rows_to_hand_out() && (committer_.stopped() || committer_.verified() >= row_blocks * rows_total_)) return;
        progressed = release_used_chunks() || progressed;
        if (progressed) {
            poll_wait_ = writer_poll;
            continue;
        }
        // This thread reads and commits: it lends a hand only with rows to convert, which are
        // short, unless it is the only one.
        if (tasks_.has_urgent_task(lock) || (tasks_.workers() == 0 && tasks_.has_task(lock))) {
            tasks_.run_one(lock);
            continue;
        }
        wait_for_progress(lock);
    }
}

// One chunk a round, so that commits and rows are not held up by reading. Past the usual
// number, one more only where the next rows to hand out need it to be committed (a row can span
// many chunks).
bool ThreadedScan::read_ahead(Lock& lock) {
    const std::uint64_t row_blocks = converter_.row_blocks();
    const long next_rows = std::min(task_rows(), rows_total_ - next_row_);
    const bool rows_wait = committer_.next_chunk() + 1 >= reader_.chunks_made() &&
                           committer_.verified() < static_cast<std::uint64_t>(next_row_ + next_rows) * row_blocks;
    // Without restart markers, few chunks are decoded ahead until one is seen to meet the next:
    // where guessed decodings do not meet, the scan is soon left to one thread, and decodings
    // ahead would be wasted.
    const long alive = interval_ != 0 || committer_.meetings_met() > 0 ? max_alive_ : std::min(max_alive_, 4L);
    const bool room = static_cast<long>(chunks_.size()) < alive && (chunks_.size() < 2 || alive_bytes_ < max_alive_bytes);
    if (reader_.done() || committer_.stopped() || !(room || rows_wait)) return false;
    try {
        std::unique_ptr<Chunk> made;
        {
            Unlocked free(lock);
            made = reader_.next_chunk();
        }
        Chunk* c = made.get();
        chunks_.push_back(std::move(made));
        alive_bytes_ += c->limit_bits / 8;
        tasks_.enqueue(lock, [this, c] { decode_chunk(c); }, TaskPool::Queue::normal);
    } catch (const std::bad_alloc&) {
        committer_.stop_at(committer_.verified());
        return false;
    }
    return true;
}

// Commits the decoded chunks in order, or has the next decoded again where the chunk before did
// not meet it.
bool ThreadedScan::commit_chunks(Lock& lock) {
    bool progressed = false;
    try {
        while (Chunk* c = chunk_at(committer_.next_chunk())) {
            if (committer_.wants_decoded_again(*c)) {
                if (!decode_again(lock, c)) break;
                progressed = true;
                // Where the guessed decodings seldom meet the true one, every chunk is decoded
                // twice, one after the other: one thread does it once.
                if (++chunks_decoded_again_ >= min_chunks_decoded_again && 2 * chunks_decoded_again_ > committer_.next_chunk())
                    committer_.stop_at(committer_.verified());
                break;
            }
            if (!committer_.commit(*c)) break;
            progressed = true;
        }
    } catch (const std::bad_alloc&) {
        committer_.stop_at(committer_.verified());
    }
    return progressed;
}

// Hands out the rows whose blocks are verified, a task's worth at a time, while the ring has room.
bool ThreadedScan::hand_out_ready_rows(Lock& lock) {
    const std::uint64_t row_blocks = converter_.row_blocks();
    bool progressed = false;
    for (;;) {
        const long count = std::min(task_rows(), rows_to_hand_out() - next_row_);
        if (count <= 0) break;
        if (static_cast<std::uint64_t>(next_row_ + count) * row_blocks > committer_.verified()) {
            ring_bound_ = false;
            break;
        }
        if (next_row_ + count > writer_->written() + writer_->slots()) {
            ring_bound_ = true;
            break;
        }
        try {
            hand_out_rows(lock, next_row_, count);
        } catch (const std::bad_alloc&) {
            committer_.stop_at(static_cast<std::uint64_t>(next_row_) * row_blocks);
            break;
        }
        next_row_ += count;
        progressed = true;
    }
    return progressed;
}

// A chunk is used again once the rows with blocks in it are written (rows are written only once
// handed out); the last chunk stays to the end.
bool ThreadedScan::release_used_chunks() {
    const std::uint64_t still_needed = static_cast<std::uint64_t>(writer_->written()) * converter_.row_blocks();
    bool progressed = false;
    while (chunks_.size() > 1 && chunks_.front()->index < committer_.next_chunk() &&
           chunks_.front()->blocks_before_end <= still_needed) {
        const std::size_t bytes = chunks_.front()->limit_bits / 8;
        pool_.give_back(chunks_.front());
        alive_bytes_ -= bytes;
        chunks_.pop_front();
        progressed = true;
    }
    return progressed;
}

// Waits for the rows written that would let it go on: for room in the ring for the next rows,
// or for the oldest chunk to be used again; otherwise for a decoding.
void ThreadedScan::wait_for_progress(Lock& lock) {
    const std::uint64_t row_blocks = converter_.row_blocks();
    long wake_at = std::numeric_limits<long>::max();
    const long count = std::min(task_rows(), rows_to_hand_out() - next_row_);
    if (count > 0 && static_cast<std::uint64_t>(next_row_ + count) * row_blocks <= committer_.verified())
        wake_at = next_row_ + count - writer_->slots();
    if (chunks_.size() > 1 && chunks_.front()->index < committer_.next_chunk())
        wake_at = std::min(wake_at, static_cast<long>((chunks_.front()->blocks_before_end + row_blocks - 1) / row_blocks));
    wake_at_written_.store(wake_at);
    wait_for_event(lock, [&] { return written_or_failed(wake_at); }, wake_at != std::numeric_limits<long>::max());
}

// Where reading one MCU at a time stands when the next row to hand out is next: every row
// before it has been handed out.
TakeUpState ThreadedScan::take_up_state() {
    const long row = next_row_;
    TakeUpState s;
    reader_.give_back_input(next_row_start_.bit, s);
    for (int k = 0; k < 3; ++k) s.predictor[k] = next_row_start_.predictor[k];
    const long m = row * converter_.mcus_per_row();
    const auto interval = static_cast<long>(interval_);
    s.restart_countdown = interval != 0 && m > 0 ? interval - (m - 1) % interval : initial_countdown_;
    if (row > 0) s.last_mcu = &last_mcu_[static_cast<std::size_t>((row - 1) % writer_->slots())];
    return s;
}

// The rows from the one holding the first block not verified on, decoded on this thread into
// the ring and written by the writer, as one thread would.
void ThreadedScan::take_up_on_one_thread() {
    // Every row before it has been handed out: the scan is taken up where the next would be.
    const long row0 = next_row_;
    if (row0 < rows_total_) ++state_.thread_report.scans_taken_up;
    // The rows handed out are converted first; chunks still being decoded are of no use now,
    // and are left to end on their own while this thread goes on.
    tasks_.finish_urgent();
    TakeUpState s = take_up_state();
    take_up(state_, s, plan_.tables, mode_);
    if (writer_pays_) {
        if (const int status = decode_rows_for_writer(rows_, *writer_, row0, false)) end_run(status);
        return;
    }
    // The rows handed out are the writer's; the rest are written here as they are decoded, as
    // one thread writes them: handing each over would cost more than its writes.
    writer_->end_before(row0);
    writer_->wait_for_rows();
    if (writer_->status() != 0) end_run(writer_->status());
    decode_and_write_rows(state_, rows_, planes_, row0);
}

void ThreadedScan::end_after_last_row() {
    {
        Lock lock = tasks_.lock();
        // Nothing is queued from here on: the workers run what is queued and end while the
        // writer writes the last rows, so that the end does not wait for them to wake.
        tasks_.close(lock);
        wake_at_written_.store(rows_total_);
        const auto all_written = [&] { return written_or_failed(rows_total_); };
        while (!all_written()) {
            if (tasks_.has_task(lock)) tasks_.run_one(lock);
            else wait_for_event(lock, all_written);
        }
    }
    if (writer_->status() != 0) {
        abandon();
        throw ExitRequest{writer_->status()};
    }
    tasks_.drain(false);
    writer_->wait_for_rows();
    if (writer_->status() != 0) end_run(writer_->status());
    TakeUpState s = take_up_state();
    take_up(state_, s, plan_.tables, mode_);
}

}  // namespace

bool scan_suits_threads(DecoderState& state, const ScanPlan& plan) {
    if (state.threads < 2 || state.bit_count != 0) return false;
    // The workers' decodings start from predictors 0, as every scan here does: each image has
    // one scan, and the predictors are 0 before each image.
    for (int k = 0; k < state.mcu_slots; ++k)
        if (state.frame_components[k].dc_predictor != 0) return false;
    for (int k = 0; k < state.mcu_slots; ++k)
        if (state.scan_components[k].frame_index != k) return false;
    if (plan.step_x != 8 * state.mcu_blocks_h || plan.step_y != 8 * state.mcu_blocks_v) return false;
    if (mcu_rows_of(plan, state) < 2) return false;
    if (state.restart_interval != 0) {
        // Intervals are the chunks: ones longer than a few rows would leave the workers idle.
        if (state.restart_countdown != static_cast<long>(state.restart_interval) + 1) return false;
        if (static_cast<long>(state.restart_interval) > 4 * mcus_a_row_of(plan, state)) return false;
    }
    return true;
}

bool decode_scan_on_threads(DecoderState& state, bool interleaved, RowDecoder& rows, const Planes& planes, bool writer_pays) {
    std::unique_ptr<ThreadedScan> scan;
    try {
        scan = std::make_unique<ThreadedScan>(interleaved, rows, planes, writer_pays, state);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!scan->ready()) return false;
    return scan->decode();
}
