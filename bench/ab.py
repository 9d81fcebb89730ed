#!/usr/bin/env python3
"""Two builds of tembro against each other on the benchmark pictures: runs alternate, A then B,
so that the machine's drift falls on both alike; medians of whole-process wall times, output on
a RAM-backed file system.

  bench/ab.py OLD-TEMBRO NEW-TEMBRO [--runs N] [--quick] [--old-env K=V] [--new-env K=V]

The same program twice with other settings: bench/ab.py build/tembro build/tembro
--old-env TEMBRO_THREADS=1.
"""
import argparse, os, statistics, subprocess, sys, tempfile, time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run import make_pictures  # noqa: E402

MODES = ["-m0", "-m1", "-m2", "-m8", "-m5", "-m6"]


def timed(argv, cwd, env):
    t0 = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--old-env", action="append", default=[])
    ap.add_argument("--new-env", action="append", default=[])
    args = ap.parse_args()
    args.old, args.new = str(Path(args.old).resolve()), str(Path(args.new).resolve())
    env_of = lambda pairs: dict(os.environ, **dict(p.split("=", 1) for p in pairs))
    old_env, new_env = env_of(args.old_env), env_of(args.new_env)
    shm = "/dev/shm" if Path("/dev/shm").is_dir() else None
    with tempfile.TemporaryDirectory(dir=shm) as d:
        folder = Path(d)
        pictures = make_pictures(folder, args.quick)
        print("| picture | mode | old s | new s | new / old |")
        print("|---|---|---|---|---|")
        for name, path in pictures.items():
            for mode in MODES:
                old, new = [], []
                for _ in range(args.runs):
                    old.append(timed([args.old, "-i0", mode, str(path), "out"], folder, old_env))
                    new.append(timed([args.new, "-i0", mode, str(path), "out"], folder, new_env))
                mo, mn = statistics.median(old), statistics.median(new)
                print(f"| {name} | {mode} | {mo:.4f} | {mn:.4f} | {mn / mo:.2f} |", flush=True)


if __name__ == "__main__":
    main()
