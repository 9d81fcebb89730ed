#include "run/thread_choice.h"

namespace {

// Starting threads and handing rows round cost more than they save on small pictures, on few or
// narrow rows, and where the data is sparse for its pixels (a flat picture decodes too fast to
// share). The full-size modes, whose writes take long, gain sooner than the reduced ones. The
// pictures on each side of these bounds are in docs/performance.md.
constexpr long long min_pixels_for_workers_full_size = 1L << 20;
constexpr long long min_pixels_for_workers_reduced = 4L << 20;
constexpr long long min_pixels_for_writer_thread = 4L << 20;
constexpr long min_rows_for_threads = 8;
constexpr long min_mcus_a_row_for_threads = 8;
// A row of MCUs of fewer pixels is converted faster than it is handed to a worker; monochrome
// output, less work a pixel, needs twice as many (docs/performance.md).
constexpr long long min_row_pixels_for_workers = 2048;
constexpr long long min_row_pixels_for_workers_grey = 4096;
// The writer thread alone gains only where decoding takes about as long as writing.
constexpr long long max_pixels_a_data_byte_for_writer_thread = 40;
constexpr long long max_pixels_a_data_byte = 20;  // a photograph at q75 has one data byte for 5 to 10 pixels
constexpr long long max_pixels_a_data_byte_for_one_worker = 4;
// Smaller reduced pictures gain where their data is dense and three workers or more share it;
// the eighth-size mode, which decodes least for its data, only where it is denser still.
constexpr long long min_pixels_for_dense_reduced = 1536L << 10;
constexpr long long max_pixels_a_data_byte_dense_reduced = 6, max_pixels_a_data_byte_dense_eighth = 3;
constexpr int min_threads_for_dense_reduced = 4;

long long pixels_of(const ScanFacts& f) { return f.width * f.height; }

// At least a byte of the file for every `pixels_a_byte` pixels, or a size not known.
bool dense(const ScanFacts& f, long long pixels_a_byte) {
    return f.every_path || f.file_bytes < 0 || f.file_bytes >= pixels_of(f) / pixels_a_byte;
}

bool threads_gain(const ScanFacts& f, long long min_pixels) {
    if (f.every_path) return true;
    return pixels_of(f) >= min_pixels && f.mcu_rows >= min_rows_for_threads && f.mcus_a_row >= min_mcus_a_row_for_threads;
}

bool workers_gain(const ScanFacts& f) {
    if (f.threads < 2 || !f.layout_suits) return false;
    if (f.every_path) return true;
    const bool full_size = f.mode == 0 || f.mode == 1;
    const long long row_pixels = f.width * f.row_lines;
    if (row_pixels < (f.mode == 1 ? min_row_pixels_for_workers_grey : min_row_pixels_for_workers)) return false;
    const long long pixels = pixels_of(f);
    // Rows from a progressive frame's store: the calling thread has the last scan to decode, so
    // one worker converts them where the picture is large, but for one eighth, whose rows cost
    // nearly nothing; the density of the file says nothing of them.
    if (f.from_store) {
        if (f.threads < 3) return f.mode != 8 && threads_gain(f, min_pixels_for_writer_thread);
        return threads_gain(f, full_size ? min_pixels_for_workers_full_size : min_pixels_for_workers_reduced);
    }
    // The reduced modes gain only with two workers beside the calling thread: with one, the
    // hand-over costs more than the writes it overlaps.
    if (!full_size && f.threads < 3) return false;
    if (!full_size && pixels < min_pixels_for_workers_reduced) {
        const long long per_byte = f.mode == 8 ? max_pixels_a_data_byte_dense_eighth : max_pixels_a_data_byte_dense_reduced;
        return f.threads >= min_threads_for_dense_reduced && threads_gain(f, min_pixels_for_dense_reduced) && f.file_bytes >= 0 &&
               f.file_bytes >= pixels / per_byte;
    }
    if (!threads_gain(f, full_size ? min_pixels_for_workers_full_size : min_pixels_for_workers_reduced)) return false;
    // So do the full-size ones, but for large pictures whose decoding outweighs their writes
    // (q95 at 4:4:4 has a byte for three pixels). Elsewhere two threads decode and write side by
    // side.
    if (f.threads < 3)
        return pixels >= min_pixels_for_writer_thread && f.file_bytes >= pixels / max_pixels_a_data_byte_for_one_worker;
    return dense(f, max_pixels_a_data_byte);
}

bool writer_gains(const ScanFacts& f) {
    const bool full_size = f.mode == 0 || f.mode == 1;
    if (f.threads < 2 || !f.whole_rows || !full_size || f.height <= f.row_lines) return false;
    return f.every_path || (threads_gain(f, min_pixels_for_writer_thread) && dense(f, max_pixels_a_data_byte_for_writer_thread));
}

}  // namespace

ThreadChoice choose_threads(const ScanFacts& f) { return {workers_gain(f), writer_gains(f)}; }
