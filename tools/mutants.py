#!/usr/bin/env python3
"""Applies each mutant below to a copy of the tree, builds it and runs the test suite, and says
which mutants the suite kills. A mutant is a file, a piece of its text, what replaces it and, for
one that cannot change what a run gives (bytes, console, status), why: such a mutant is expected
to survive. One whose text is not found is reported as stale.

  tools/mutants.py [--jobs N] [--only SUBSTRING]

The copy is a git worktree of HEAD in a temporary folder, removed at the end.
"""
import argparse, os, shutil, signal, subprocess, sys, tempfile, time

MUTANTS = [
    # The committer.
    ("src/threads/committer.cpp", "if (true_from_start ? b.index >= j : b.index > j)", "if (b.index >= j)"),
    ("src/threads/committer.cpp", "(g + 1) % shape_.interval_blocks == 0)", "(g + 1) % shape_.interval_blocks == 1)"),
    ("src/threads/committer.cpp", "if ((stopped_ && first_unverified_ <= block)", "if ((stopped_ && first_unverified_ < block)",
     "equal blocks set the same block again"),
    ("src/threads/committer.cpp", "|| seen[slot]) continue;", ") continue;"),
    ("src/threads/committer.cpp", "dc_offset_[k] = static_cast<std::int16_t>(dc_offset_[k] + c.meeting.dc_offset[k]);",
     "dc_offset_[k] = c.meeting.dc_offset[k];"),
    ("src/threads/committer.cpp", "true_start_.bit -= c.own_bits;", ""),
    ("src/threads/committer.cpp", "    if (c.intervals_failed) stop_at(verified_);\n", "\n"),
    # The scan reader.
    ("src/threads/scan_reader.cpp", "removed_ += static_cast<std::uint64_t>(fills) + 1;", "removed_ += 2;"),
    ("src/threads/scan_reader.cpp", "if (byte == 0xFF) ++r;", ""),
    ("src/threads/scan_reader.cpp", "const std::int64_t keep_from = file_offset_of(asked_from) - 1;",
     "const std::int64_t keep_from = file_offset_of(asked_from) + 1;"),
    ("src/threads/scan_reader.cpp", "if (c == 0 && fills == 1) {", "if (c == 0) {"),
    ("src/threads/scan_reader.cpp", "const std::uint64_t asked_from = d > 0 ? d - 1 : 0;", "const std::uint64_t asked_from = d;"),
    # The meeting.
    ("src/threads/chunk_decoding.cpp", "if (rec[j].bit + shift == cur.bit && (rec[j].flags & block_position_mask) == cur.position) {",
     "if (rec[j].bit + shift == cur.bit) {"),
    ("src/threads/chunk_decoding.cpp", "c.breaks.push_back({c.records.blocks.size(), cur.bit});", ""),
    # The policy.
    ("src/threads/threaded_scan.cpp", "return std::max(1L, (r * mcus_per_row + interval - 1) / interval);",
     "return std::max(0L, (r * mcus_per_row + interval - 1) / interval);"),
    ("src/threads/threaded_scan.cpp", "interval - (m - 1) % interval", "interval - m % interval"),
    ("src/threads/threaded_scan.cpp", "if (row > 0) reader_.forget_before(next_row_start_.bit);", "reader_.forget_before(next_row_start_.bit + 64);",
     "rows hold more than 8 bytes but where a block ends within them; the scan reader's own test covers what it forgets"),
    ("src/threads/threaded_scan.cpp", "2 * chunks_decoded_again_ > committer_.next_chunk()", "true",
     "when a scan is left to one thread changes its speed alone"),
    ("src/threads/threaded_scan.cpp", "writer_wakes_.store(!poll);", "writer_wakes_.store(false);",
     "the calling thread then looks again at every poll: slower, the same bytes"),
    ("src/threads/threaded_scan.cpp", "if (row0 < rows_total_) ++state_.thread_report.scans_taken_up;", ""),
    ("src/threads/threaded_scan.cpp", "        if (state.frame_components[k].dc_predictor != 0) return false;", "        ;",
     "every scan starts from predictors 0; the test guards the workers against a scan that would not"),
    # The pool and the writer.
    ("src/threads/task_pool.cpp", "    if (idle_ > 0) work_.notify_one();", ""),
    ("src/threads/task_pool.cpp", "    if (draining_) done_.add();", ""),
    ("src/threads/ordered_writer.cpp", "if (waiting_for_ >= first && waiting_for_ < first + count)", "if (waiting_for_ == first)",
     "rows are published in order of the writer's wait: the row it waits for is always a batch's first"),
    ("src/threads/ordered_writer.cpp", "if (!written || (last && !whole.pages.release()))", "if (!written)",
     "the writer's end writes what it holds and reports a failure, which the scan checks once the writer has ended"),
    ("src/threads/writer_thread.cpp", "        if (s->fault != 0) writer.end_before(row + 1);\n", "\n",
     "the writer ends at a row's fault by itself"),
    ("src/threads/row_converter.cpp", "    s.pixels_hold_row = interleave_;", "    s.pixels_hold_row = false;"),
    ("src/threads/take_up.cpp", "for (int k = 0; k < 3; ++k) state.frame_components[k].dc_predictor = s.predictor[k];", ""),
    # The run, its console and its files.
    ("src/run/run.cpp", "if (status == 0 && console.failed())", "if (false)"),
    ("src/platform/console.cpp", "if (n > 0 && pages_ != nullptr && !pages_->release()) return false;", ""),
    ("src/platform/files.h", "return f == nullptr || close_binary_file(f, pages);", "(void)close_binary_file(f, pages);\n        return true;"),
    ("src/platform/write_loops.h", "        done -= from_a;\n", "\n"),
    ("src/output/scaled_writers.cpp", "if (plan.width != state.image_width || plan.share != state.scale_x)", "if (plan.width < 0)"),
    ("src/run/thread_choice.cpp", "if (!full_size && f.threads < 3) return false;", "if (!full_size && f.threads >= 3) return false;"),
    ("src/run/scan_drivers.cpp", "write_fal_file(state, output.width, output.height + state.stacked_height);",
     "write_fal_file(state, output.width, output.height);"),
    # The rows behind a progressive frame's last scan.
    ("src/decode/progressive.cpp", "progress->rows_done(by + 1 == plane.height_in_blocks ? store.mcus_down : (by + 1) / rows_of_mcu);",
     "progress->rows_done(by + 1 == plane.height_in_blocks ? store.mcus_down : (by + 2) / rows_of_mcu);"),
    ("src/decode/progressive.cpp", "            if (progress != nullptr) progress->rows_done(my + 1);", "            if (progress != nullptr) progress->rows_done(my + 2);"),
    ("src/output/row_writers.cpp", "    console.hold_in(text_);\n    try {", "    try {"),
    ("src/run/scan_drivers.cpp", "    if (fault == 0) print(held);\n    if (ready_early) {", "    if (ready_early) {"),
    ("src/threads/store_rows.cpp", "} else if (last >= writer.written() + writer.slots()) {", "} else if (last > writer.written() + writer.slots()) {",
     "a row handed out a slot early overwrites the row being written only where the writer is that far behind: a race the tests cannot time"),
    ("src/jpeg/input_buffer.cpp", "if (p[i] != 0x00 && (p[i] < 0xD0 || p[i] > 0xD7)) found = p[i];", "if (p[i] != 0x00) found = p[i];"),
]


def sh(cmd, cwd, timeout=None):
    """Runs cmd in a process group of its own: on the timeout, the whole group goes, the
    programs the tests started included (a mutant that loses a wake-up leaves them waiting)."""
    p = subprocess.Popen(cmd, cwd=cwd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise
    return subprocess.CompletedProcess(cmd, p.returncode, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="tembro-mutants-")
    tree = os.path.join(work, "tree")
    sh(f"git worktree add --detach {tree} HEAD", root)
    shared = os.path.join(os.path.dirname(root), "shared")
    if os.path.isdir(shared):
        os.symlink(shared, os.path.join(work, "shared"))
    try:
        r = sh(f"cmake -S . -B build -DTEMBRO_TESTS=ON > /dev/null && cmake --build build -j {args.jobs}", tree)
        if r.returncode != 0:
            sys.exit("the unmutated tree does not build:\n" + r.stdout[-2000:])
        killed = survived = stale = 0
        for path, old, new, *why in MUTANTS:
            if args.only and args.only not in path + old:
                continue
            name = f"{path}: {old.strip()[:70]}"
            full = os.path.join(tree, path)
            text = open(full).read()
            if old not in text:
                print(f"STALE     {name}")
                stale += 1
                continue
            open(full, "w").write(text.replace(old, new, 1))
            t0 = time.time()
            try:
                b = sh(f"cmake --build build -j {args.jobs}", tree)
                if b.returncode != 0:
                    verdict = "no build"
                else:
                    try:
                        t = sh(f"ctest --test-dir build -j {args.jobs} --timeout 120", tree, timeout=240)
                        verdict = "killed" if t.returncode != 0 else "SURVIVED"
                    except subprocess.TimeoutExpired:
                        verdict = "killed (time)"
            finally:
                open(full, "w").write(text)
            if verdict.startswith("killed"):
                killed += 1
            elif verdict == "SURVIVED":
                survived += 1
                if why:
                    verdict = "survived"  # as expected
                    name += f"  [{why[0]}]"
            print(f"{verdict:9s} {name}  ({time.time() - t0:.0f} s)", flush=True)
        print(f"{killed} killed, {survived} survived, {stale} stale")
    finally:
        sh(f"git worktree remove --force {tree}", root)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
