#!/usr/bin/env python3
"""Side-by-side timing of tembro and its peers: whole process, output on a RAM-backed file
system, median of paired runs, peak resident memory of each process (GNU time). Each run writes over
the output its side left in the run before, as a user converting again does; --fresh removes
every output first (outside the timing). --cpus 0,1 pins both sides to those CPUs; --huge adds
a 100 MP picture. The peer of -m1 is bench/luma_peer.c
(libjpeg decoding the luminance and writing three bytes a sample) where cc and libjpeg's headers
(libjpeg62-turbo-dev) are there."""
import argparse, shutil, statistics, subprocess, sys, tempfile, time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PHOTOS = HERE.parent.parent / "shared" / "bench-photos"
# ImageMagick itself, not a wrapper that may stand before it on PATH
CONVERT = "/usr/bin/convert" if Path("/usr/bin/convert").exists() else "convert"

def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def make_luma_peer(folder):
    """bench/luma_peer.c built against libjpeg (libjpeg62-turbo-dev), or None where it cannot be."""
    exe = folder / "luma_peer"
    p = subprocess.run(["cc", "-O2", str(HERE / "luma_peer.c"), "-ljpeg", "-o", str(exe)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return exe if p.returncode == 0 else None

def make_bare_write(folder):
    """bench/bare_write.c: the output's bytes written from memory, nothing decoded."""
    exe = folder / "bare_write"
    p = subprocess.run(["cc", "-O2", str(HERE / "bare_write.c"), "-o", str(exe)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return exe if p.returncode == 0 else None

def tile_ppm(src, dst, width, height):
    """The PPM tiled (mirrored every other band) to width x height: ImageMagick's default
    resource limits refuse a resize this large."""
    data = Path(src).read_bytes()
    magic, dims, depth, pixels = data.split(b"\n", 3)
    w, h = map(int, dims.split())
    row = 3 * w
    with open(dst, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            sy = y % h if (y // h) % 2 == 0 else h - 1 - y % h
            line = pixels[sy * row:(sy + 1) * row]
            out.write((line * ((width + w - 1) // w))[:3 * width])

def make_huge(folder, src):
    """A 100 MP picture (11,547 x 8,660), 4:2:0, from the same mosaic."""
    big = folder / "huge.ppm"
    tile_ppm(src, big, 11547, 8660)
    path = folder / "100mp_420_q85.jpg"
    sh(f"cjpeg -quality 85 -sample 2x2 -outfile {path} {big}")
    big.unlink()
    return path

def make_pictures(folder, quick):
    """4000 x 3000 mosaics of four real photographs, re-encoded with cjpeg; a 2 MP one."""
    photos = sorted(PHOTOS.glob("*.jpg"))[:4] if PHOTOS.exists() else []
    src = folder / "mosaic.ppm"
    if photos:
        sh(f"montage {' '.join(map(str, photos))} -tile 2x2 -geometry 2000x1500! -depth 8 {src}")
    else:  # no photographs here: a synthetic picture keeps the script usable
        sh(f"{CONVERT} -size 4000x3000 plasma:fractal -depth 8 {src}")
    sh(f"{CONVERT} {src} -resize 1600x1200! -depth 8 {folder}/small.ppm")
    pics = {"2mp_420_q85": f"-quality 85 -sample 2x2 {folder}/small.ppm"}
    if not quick:
        pics.update({
            "12mp_420_q85": f"-quality 85 -sample 2x2 {src}",
            "12mp_444_q95": f"-quality 95 -sample 1x1 {src}",
            "12mp_422_q85": f"-quality 85 -sample 2x1 {src}",
            "12mp_grey_q85": f"-quality 85 -grayscale {src}",
            "12mp_420_rst1": f"-quality 85 -sample 2x2 -restart 1B {src}",
        })
    out = {}
    for name, opts in pics.items():
        path = folder / f"{name}.jpg"
        sh(f"cjpeg {opts.rsplit(' ', 1)[0]} -outfile {path} {opts.rsplit(' ', 1)[1]}")
        out[name] = path
    return out

PIN = []  # taskset and its CPU list, before GNU time, so that the time's child is the program
FRESH = []  # with --fresh: the folder whose outputs ("out", "out.q0", ...) go before each run

def run_once(argv, rss_file):
    """Wall time of the whole process, and its peak resident set in KiB as GNU time reports it
    (a child of this script would count the script's own pages before its exec)."""
    for folder in FRESH:
        for old in folder.glob("out*"):
            old.unlink()
    t0 = time.perf_counter()
    p = subprocess.run(PIN + ["/usr/bin/time", "-f", "%M", "-o", str(rss_file)] + [str(x) for x in argv],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit(f"failed: {' '.join(map(str, argv))}")
    return elapsed, int(Path(rss_file).read_text().split()[-1])

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tembro", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--cpus", help="run both sides on these CPUs only, e.g. 0,1 (taskset)")
    ap.add_argument("--huge", action="store_true", help="add a 100 MP picture")
    ap.add_argument("--fresh", action="store_true", help="no output left from the run before")
    a = ap.parse_args()
    runs = a.runs or (3 if a.quick else 9)
    shm = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())
    work = Path(tempfile.mkdtemp(prefix="tembro-bench-", dir=shm))
    try:
        pics = make_pictures(work, a.quick)
        if a.huge:
            pics["100mp_420_q85"] = make_huge(work, work / "mosaic.ppm")
        t = a.tembro
        out = work / "out"
        luma = make_luma_peer(work)
        bare = make_bare_write(work)
        # The fair peer of -m1 writes three bytes a sample as tembro does; djpeg -grayscale
        # writes one, so it stands in only where the peer cannot be built.
        grey_peer = (lambda j: [luma, j, out]) if luma else \
            (lambda j: ["djpeg", "-dct", "int", "-grayscale", "-pnm", "-outfile", out, j])
        pairs = [
            ("-m0", lambda j: [t, "-i0", "-m0", j, out], lambda j: ["djpeg", "-dct", "int", "-nosmooth", "-ppm", "-outfile", out, j], 0.6 if a.cpus else 0.35),
            ("-m1", lambda j: [t, "-i0", "-m1", j, out], grey_peer, 0.4),
            ("-m2", lambda j: [t, "-i0", "-m2", j, out], lambda j: ["djpeg", "-scale", "1/2", "-ppm", "-outfile", out, j], 1.0),
            ("-m8", lambda j: [t, "-i0", "-m8", j, out], lambda j: ["djpeg", "-scale", "1/8", "-ppm", "-outfile", out, j], 0.4),
            ("-m5", lambda j: [t, "-i0", "-m5", j, out], lambda j: [CONVERT, j, "-filter", "box", "-resize", "640x", f"rgb:{out}"], 0.3),
            ("-m6", lambda j: [t, "-i0", "-m6", j, out], lambda j: [CONVERT, j, "-filter", "box", "-resize", "640x400", f"rgb:{out}"], 0.3),
        ]
        if a.cpus:
            PIN[:] = ["taskset", "-c", a.cpus]
        if a.fresh:
            FRESH[:] = [work]
        print(f"peer of -m1: {'bench/luma_peer.c (libjpeg, luminance, three bytes a sample)' if luma else 'djpeg -grayscale'}"
              + (f"; CPUs {a.cpus}" if a.cpus else "") + ("; every output new" if a.fresh else ""))
        print()
        print("| picture | mode | tembro s | peer s | tembro MP/s | ratio | target | tembro RSS MiB | peer RSS MiB |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, jpg in pics.items():
            w, h = map(int, subprocess.run(["identify", "-format", "%w %h", str(jpg)], capture_output=True, text=True).stdout.split())
            mp = w * h / 1e6
            rows = list(pairs)
            if bare:
                rows.insert(1, ("-m0 vs write", rows[0][1], lambda j: [bare, str(3 * w * h), out], 1.5))
            for mode, ours, peer, target in rows:
                if a.quick and mode in ("-m6",):
                    continue
                tt, pt, tr, pr = [], [], [], []
                for _ in range(runs):  # paired, alternating
                    e, r = run_once(ours(jpg), work / "rss"); tt.append(e); tr.append(r)
                    e, r = run_once(peer(jpg), work / "rss"); pt.append(e); pr.append(r)
                mt, mpeer = statistics.median(tt), statistics.median(pt)
                print(f"| {name} | {mode} | {mt:.3f} | {mpeer:.3f} | {mp / mt:.0f} | {mt / mpeer:.2f} | {target} | {max(tr) / 1024:.1f} | {max(pr) / 1024:.1f} |", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
