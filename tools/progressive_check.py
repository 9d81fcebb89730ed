#!/usr/bin/env python3
"""Converts each progressive JPEG file found with -p, in every mode and on 1, 2 and 5 threads,
and fails if any run's status, Q0, FAL or palette file differs from those of converting the
sequential file that `jpegtran -copy all` makes of the same coefficients. Files jpegtran does not
rewrite cleanly (damaged ones) are left out and counted.

  tools/progressive_check.py path/to/tembro [--photos FOLDER] FILE-OR-FOLDER...

With --photos, progressive files made by cjpeg from the first two photographs of the folder are
checked too: cjpeg's own scans (4:2:0, and with a restart marker every row), a scan script with
every kind of scan (4:4:4), the DC of each component alone (4:2:2, a restart every MCU), grey.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

MODES = ["-m0", "-m1", "-m2", "-m5 -f1", "-m6", "-m8"]
THREADS = [1, 2, 5]


def jpeg_files(paths):
    found = []
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                found += [os.path.join(root, n) for n in names if n.lower().endswith((".jpg", ".jpeg", ".jpe"))]
        else:
            found.append(p)
    return sorted(found)


def is_progressive(path):
    """Whether the first frame header of the file is SOF2, walking its segments."""
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    k = 2
    while k + 4 <= len(data):
        if data[k] != 0xFF:
            return False
        code = data[k + 1]
        if code == 0xFF:
            k += 1
            continue
        if code in (0xC0, 0xC1, 0xC2, 0xC3) or 0xC5 <= code <= 0xCF and code not in (0xC8, 0xCC):
            return code == 0xC2
        if 0xD0 <= code <= 0xD9:
            k += 2
            continue
        k += 2 + (data[k + 2] << 8 | data[k + 3])
    return False


def convert(tembro, source, options, threads):
    work = tempfile.mkdtemp(prefix="tembro-progressive-")
    try:
        shutil.copyfile(source, os.path.join(work, "in.jpg"))
        env = dict(os.environ, TEMBRO_THREADS=str(threads))
        p = subprocess.run([tembro] + options + ["-i0", "in.jpg", "out"], cwd=work, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300, env=env)
        files = {}
        for n in sorted(os.listdir(work)):
            if n != "in.jpg":
                with open(os.path.join(work, n), "rb") as f:
                    files[n.lower()] = f.read()
        return p.returncode, files, p.stderr
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(job):
    tembro, source = job
    work = tempfile.mkdtemp(prefix="tembro-twin-")
    try:
        twin = os.path.join(work, "twin.jpg")
        made = subprocess.run(["jpegtran", "-copy", "all", "-outfile", twin, source], capture_output=True)
        if made.returncode != 0 or made.stderr:
            return source, None
        problems = []
        for mode in MODES:
            expected = convert(tembro, twin, mode.split(), 1)
            for threads in THREADS:
                got = convert(tembro, source, ["-p"] + mode.split(), threads)
                at = "%s on %d" % (mode, threads)
                if got[2]:
                    problems.append("%s: wrote to standard error" % at)
                if got[0] != expected[0]:
                    problems.append("%s: status %s, the sequential file %s" % (at, got[0], expected[0]))
                for name in sorted(set(got[1]) | set(expected[1])):
                    if got[1].get(name) != expected[1].get(name):
                        problems.append("%s: %s differs" % (at, name))
        return source, problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


EVERY_KIND = """0,1,2: 0-0, 0, 1; 0: 1-5, 0, 2; 1: 1-63, 0, 1; 2: 1-63, 0, 1; 0: 6-63, 0, 2;
0: 1-63, 2, 1; 0,1,2: 0-0, 1, 0; 1: 1-63, 1, 0; 2: 1-63, 1, 0; 0: 1-63, 1, 0;"""
DC_APART = "0: 0-0, 0, 0; 1: 0-0, 0, 0; 2: 0-0, 0, 0; 0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;"


def made_from_photos(folder, work):
    with open(os.path.join(work, "every_kind.scans"), "w") as f:
        f.write(EVERY_KIND)
    with open(os.path.join(work, "dc_apart.scans"), "w") as f:
        f.write(DC_APART)
    variants = {
        "420": ["-progressive", "-sample", "2x2", "-quality", "85"],
        "420_rst_row": ["-progressive", "-sample", "2x2", "-quality", "85", "-restart", "1"],
        "444_every_kind": ["-scans", os.path.join(work, "every_kind.scans"), "-sample", "1x1", "-quality", "92"],
        "422_dc_apart": ["-scans", os.path.join(work, "dc_apart.scans"), "-sample", "2x1", "-restart", "1B"],
        "grey": ["-progressive", "-grayscale", "-quality", "85"],
    }
    made = []
    photos = sorted(n for n in os.listdir(folder) if n.lower().endswith(".jpg"))[:2]
    for k, name in enumerate(photos):
        ppm = os.path.join(work, "photo%d.ppm" % k)
        subprocess.run(["djpeg", "-outfile", ppm, os.path.join(folder, name)], check=True)
        for v, options in variants.items():
            out = os.path.join(work, "photo%d_%s.jpg" % (k, v))
            subprocess.run(["cjpeg"] + options + ["-outfile", out, ppm], check=True)
            made.append(out)
    return made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tembro")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--photos", help="a folder of photographs to make progressive files from")
    args = ap.parse_args()
    tembro = os.path.abspath(args.tembro)
    made = tempfile.mkdtemp(prefix="tembro-made-")
    try:
        files = [f for f in jpeg_files(args.paths) if is_progressive(f)]
        if args.photos and os.path.isdir(args.photos):
            files += made_from_photos(args.photos, made)
        return check_all(tembro, files, args.jobs)
    finally:
        shutil.rmtree(made, ignore_errors=True)


def check_all(tembro, files, jobs):
    checked = left_out = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, problems in pool.map(check, [(tembro, f) for f in files]):
            if problems is None:
                left_out += 1
                continue
            checked += 1
            if problems:
                failed += 1
                print("DIFF %s: %s" % (source, "; ".join(problems[:6])))
    print("progressive check: %d files against their jpegtran twins, %d modes, threads %s; %d differ; %d left out (jpegtran warned)"
          % (checked, len(MODES), "/".join(map(str, THREADS)), failed, left_out))
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
