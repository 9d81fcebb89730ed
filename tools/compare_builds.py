#!/usr/bin/env python3
"""Runs two builds of the converter on the same JPEG files in the same option sets and fails
if any run differs: exit status, console bytes, or any file written (Q0, FAL, palette).

  tools/compare_builds.py REFERENCE CANDIDATE [options] FILE-OR-FOLDER...

CANDIDATE may be a command with its runner, e.g. "wine build-win/tembro.exe" or
"qemu-s390x -L /usr/s390x-linux-gnu build-s390x/tembro". With --text-console, the candidate's
console may end its lines with CR LF (a text-mode standard output) where the reference has LF.
"""
import argparse
import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

OPTION_SETS = ["-m0 -i5", "-m1 -i3 -y", "-m2 -f1 -i0", "-m5 -y -f2 -i3", "-m6 -i2", "-m8 -y -i5"]


def jpeg_files(paths, every):
    found = []
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                for n in names:
                    if n.lower().endswith((".jpg", ".jpeg", ".jpe", ".mpo")):
                        found.append(os.path.join(root, n))
        else:
            found.append(p)
    found.sort()
    return found[::every]


def run_once(command, options, source, env):
    """Runs the converter in a fresh folder on a copy of the file; returns what it left."""
    work = tempfile.mkdtemp(prefix="tembro-compare-")
    try:
        shutil.copyfile(source, os.path.join(work, "in.jpg"))
        try:
            p = subprocess.run(command + options.split() + ["in.jpg"], cwd=work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, env=env)
            status, console, errors = p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired:
            status, console, errors = "timeout", b"", b""
        files = {}
        for n in sorted(os.listdir(work)):
            if n != "in.jpg":
                with open(os.path.join(work, n), "rb") as f:
                    files[n.lower()] = f.read()
        return status, console, files, errors
    finally:
        shutil.rmtree(work, ignore_errors=True)


BANNER = b"JPEG to Q0 file converter"


def emulator_failed(run):
    return run[0] == 127 and b"Inconsistency detected by ld.so" in run[3]


def compare(job):
    ref, cand, options, source, text_console, env = job
    a = run_once(ref, options, source, env)
    b = run_once(cand, options, source, env)
    # The converter prints its banner before anything else: a run without it never started
    # (an emulator that failed to start, seen now and then with Wine under load), so it is
    # tried again; so is a run whose emulator's own loader failed on the way out (glibc's
    # "Inconsistency detected by ld.so", status 127), which no converter build can print.
    for _ in range(2):
        if b[1].startswith(BANNER) and not emulator_failed(b):
            break
        b = run_once(cand, options, source, env)
    console_b = b[1].replace(b"\r\n", b"\n") if text_console else b[1]
    problems = []
    if a[0] != b[0]:
        problems.append("status %s against %s" % (a[0], b[0]))
        if b[3]:
            problems.append("the candidate's errors: %r" % b[3][:400])
    if a[1] != console_b:
        problems.append("console differs")
    if a[2].keys() != b[2].keys():
        problems.append("files %s against %s" % (sorted(a[2]), sorted(b[2])))
    else:
        for n in a[2]:
            if a[2][n] != b[2][n]:
                problems.append("%s differs" % n)
    return source, options, problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("reference")
    ap.add_argument("candidate")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--text-console", action="store_true", help="the candidate's console may use CR LF")
    ap.add_argument("--every", type=int, default=1, help="take every Nth file only")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--options", action="append", help="option sets (default: six covering every mode)")
    args = ap.parse_args()

    # The runs happen in folders of their own: names of programs and arguments that exist here
    # are made absolute.
    absolute = lambda words: [os.path.abspath(w) if os.path.exists(w) else w for w in words]
    ref, cand = absolute(shlex.split(args.reference)), absolute(shlex.split(args.candidate))
    files = jpeg_files(args.paths, args.every)
    env = dict(os.environ, WINEDEBUG="-all")
    jobs = [(ref, cand, o, f, args.text_console, env) for f in files for o in (args.options or OPTION_SETS)]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for source, options, problems in pool.map(compare, jobs):
            if problems:
                failed += 1
                print("DIFF %s [%s]: %s" % (source, options, "; ".join(problems)))
    print("compare builds: %d runs (%d files), %d differ" % (len(jobs), len(files), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
