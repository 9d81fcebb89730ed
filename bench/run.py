#!/usr/bin/env python3
"""Side-by-side timing of tembro and its peers: whole process, median of paired runs, peak
resident memory and CPU time of each process (GNU time). Every run writes a new output file, as a
user's first conversion does: the output of the run before is removed first, outside the timing
(--again writes over it instead, as converting again does). The -m0 rows run with the output on a
RAM-backed file system and again on a disk folder (--disk DIR, /var/tmp by default); then one
thread, the CPU time of the threads against one thread, two CPUs, pictures of the shapes and
contents where threads gain least at default threads and three against one thread, and a folder
of photographs converted one run a file by xargs -P on every CPU. --cpus 0,1 pins both sides to those CPUs;
--huge adds a 100 MP picture. The peer of -m1 is bench/luma_peer.c (libjpeg decoding the
luminance and writing three bytes a sample) where cc and libjpeg's headers (libjpeg62-turbo-dev)
are there."""
import argparse, os, shutil, statistics, struct, subprocess, sys, tempfile, time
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
            "12mp_420_progressive": f"-quality 85 -sample 2x2 -progressive {src}",
        })
    out = {}
    for name, opts in pics.items():
        path = folder / f"{name}.jpg"
        sh(f"cjpeg {opts.rsplit(' ', 1)[0]} -outfile {path} {opts.rsplit(' ', 1)[1]}")
        out[name] = path
    return out

def make_edge_pictures(folder, src):
    """Shapes and contents where threads gain least: very tall and very wide, flat (4 and 12 MP),
    a blurred photograph, regular stripes (whose guessed decodings may stay at another place in
    the MCU), narrow tall pictures (64 wide at 4:4:4, 136 wide grey), random noise at quality
    100, 1 MP, and blocks whose guessed decodings never meet the true one."""
    tall, wide = folder / "tall.ppm", folder / "wide.ppm"
    tile_ppm(src, tall, 40, 32767)
    tile_ppm(src, wide, 30000, 40)
    narrow, narrow_grey = folder / "narrow.ppm", folder / "narrow_grey.ppm"
    tile_ppm(src, narrow, 64, 32767)
    tile_ppm(src, narrow_grey, 136, 32767)
    made = {
        "40x32767_420": ("-quality 85 -sample 2x2", tall),
        "30000x40_420": ("-quality 85 -sample 2x2", wide),
        "64x32767_444_q92": ("-quality 92 -sample 1x1", narrow),
        "136x32767_grey_q92": ("-quality 92 -grayscale", narrow_grey),
    }
    for name, im in (("flat_4mp", "-size 2000x2000 xc:#808070"), ("flat_12mp", "-size 4000x3000 xc:#808890"),
                     ("blurred_12mp_q75", f"{src} -blur 0x8"),
                     ("stripes_4mp", "-size 2000x2000 pattern:verticalsaw"),
                     ("noise_3mp_q100", "-size 2000x1500 xc:gray +noise Random"), ("photo_1mp", f"{src} -resize 1000x1000!")):
        sh(f"{CONVERT} {im} -depth 8 {folder}/{name}.ppm")
        opts = "-quality 100 -sample 1x1" if name.startswith("noise") else "-quality 75 -sample 2x2" if "q75" in name else "-quality 85 -sample 2x2"
        made[name] = (opts, folder / f"{name}.ppm")
    out = {}
    for name, (opts, ppm) in made.items():
        path = folder / f"{name}.jpg"
        sh(f"cjpeg {opts} -outfile {path} {ppm}")
        ppm.unlink()
        out[name] = path
    out["never_meeting_12mp_grey"] = folder / "never_meeting.jpg"
    make_unmeeting(out["never_meeting_12mp_grey"], 4000, 3000)
    return out

def folder_chart(path, rows):
    """Bar charts of the folder's wall time and CPU time, each way of running it, as an SVG."""
    width, bar, left = 640, 20, 230
    colours = ["#2f5d8a", "#5b86b0", "#a3302a", "#9a9486"]
    height = 40 + 2 * (30 + len(rows) * (bar + 6)) + 10
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="13">',
           f'<rect width="{width}" height="{height}" fill="#fff"/>',
           '<text x="10" y="22" font-size="15" font-weight="bold">36 photographs of 4 to 12 MP, one run a file on every CPU</text>']
    y = 40
    for title, k in (("wall time, s (shorter is better)", 1), ("CPU time, user + system, s", 2)):
        out.append(f'<text x="10" y="{y + 14}" font-weight="bold">{title}</text>')
        y += 24
        scale = (width - left - 60) / max(r[k] for r in rows)
        for n, r in enumerate(rows):
            out.append(f'<text x="10" y="{y + bar - 5}">{r[0]}</text>')
            out.append(f'<rect x="{left}" y="{y}" width="{r[k] * scale:.1f}" height="{bar}" fill="{colours[n % len(colours)]}"/>')
            out.append(f'<text x="{left + r[k] * scale + 5:.1f}" y="{y + bar - 5}">{r[k]:.3f}</text>')
            y += bar + 6
        y += 6
    out.append("</svg>")
    Path(path).write_text("\n".join(out) + "\n")

def make_unmeeting(path, width, height):
    """A grey picture whose decodings from a guessed place almost never meet the true one: every
    block is one run of 127 zero bits (a 1-bit DC code, 63 AC values of a 1-bit code and a zero
    bit each), so a decoder that starts inside a block stays out of step with the blocks for good.
    A byte for four pixels: as dense as a good photograph."""
    seg = lambda code, body: struct.pack(">BBH", 0xFF, code, len(body) + 2) + body
    head = b"\xff\xd8" + seg(0xDB, b"\x00" + bytes([2] * 64))
    head += seg(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")  # DC: category 0 is "0"
    head += seg(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x01")  # AC: run 0, size 1 is "0"
    head += seg(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    head += seg(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    bits = 127 * ((width + 7) // 8) * ((height + 7) // 8)
    with open(path, "wb") as f:
        f.write(head)
        f.write(bytes(bits // 8))
        if bits % 8:
            f.write(bytes([(1 << (8 - bits % 8)) - 1]))  # the last byte padded with ones
        f.write(b"\xff\xd9")

PIN = []  # taskset and its CPU list, before GNU time, so that the time's child is the program
AGAIN = [False]  # with --again: each run writes over the output of the run before

def run_once(argv, rss_file, pin=None, env=None, outputs=()):
    """Wall time of the whole process, its peak resident set in KiB as GNU time reports it (a
    child of this script would count the script's own pages before its exec), and its CPU time
    (user + system). Unless --again, the files and folders named in `outputs` go first."""
    if not AGAIN[0]:
        for out in outputs:
            for old in Path(out).parent.glob(Path(out).name + "*"):
                shutil.rmtree(old) if old.is_dir() else old.unlink()
    t0 = time.perf_counter()
    p = subprocess.Popen((PIN if pin is None else pin) + ["/usr/bin/time", "-f", "%M", "-o", str(rss_file)] + [str(x) for x in argv],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    # wait4 counts the descendants waited for, to the microsecond (GNU time's own figures are in
    # hundredths of a second).
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit(f"failed: {' '.join(map(str, argv))}")
    return elapsed, int(Path(rss_file).read_text().split()[-1]), usage.ru_utime + usage.ru_stime

def paired(runs, ours, peer, rss_file, outputs, ours_env=None, pin=None, peer_env=None):
    """Medians of paired, alternating runs: wall times, peak RSS and CPU times of both sides."""
    tt, pt, tr, pr, tc, pc = [], [], [], [], [], []
    for k in range(runs):
        # Each side first in every other pair: the first run of a pair pays for what the one
        # before left (a file just removed, caches), by 5 to 10 % on a 15 ms run.
        for side in ((0, 1) if k % 2 == 0 else (1, 0)):
            if side == 0:
                e, r, c = run_once(ours, rss_file, pin, ours_env, outputs); tt.append(e); tr.append(r); tc.append(c)
            else:
                e, r, c = run_once(peer, rss_file, pin, peer_env, outputs); pt.append(e); pr.append(r); pc.append(c)
    med = statistics.median
    return med(tt), med(pt), max(tr), max(pr), med(tc), med(pc)

def folder_photos(work, tembro):
    """36 photographs of 4 to 12 MP: the bench photographs and the corpus's, copied round."""
    found = []
    corpus = PHOTOS.parent / "corpus" / "photos"
    candidates = (sorted(PHOTOS.glob("*.jpg")) if PHOTOS.exists() else []) + (sorted(corpus.glob("*.jpg")) if corpus.exists() else [])
    for p in candidates:  # baseline and extended ones only: a progressive photograph is refused
        dims = subprocess.run(["identify", "-format", "%w %h", str(p)], capture_output=True, text=True).stdout.split()
        ok = subprocess.run([tembro, "-i0", "-m8", str(p), str(work / "probe")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
        if len(dims) == 2 and 4e6 <= int(dims[0]) * int(dims[1]) <= 13e6 and ok:
            found.append(p)
    if not found:
        return None
    folder = work / "photos"
    folder.mkdir()
    for k in range(36):
        shutil.copy(found[k % len(found)], folder / f"{k:02d}.jpg")
    return folder

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tembro", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--cpus", help="run both sides on these CPUs only, e.g. 0,1 (taskset)")
    ap.add_argument("--huge", action="store_true", help="add a 100 MP picture")
    ap.add_argument("--again", action="store_true", help="each run writes over the output of the run before")
    ap.add_argument("--disk", help="a folder on a disk for the -m0 rows (default /var/tmp)")
    ap.add_argument("--chart", help="write the folder's times as an SVG bar chart to this file")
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
        AGAIN[0] = a.again
        disk = Path(a.disk) if a.disk else Path("/var/tmp")
        disk_kind = subprocess.run(["stat", "-f", "-c", "%T", str(disk)], capture_output=True, text=True).stdout.strip()
        disk_work = Path(tempfile.mkdtemp(prefix="tembro-bench-", dir=disk)) if disk_kind not in ("tmpfs", "ramfs", "") else None
        print(f"peer of -m1: {'bench/luma_peer.c (libjpeg, luminance, three bytes a sample)' if luma else 'djpeg -grayscale'}"
              + (f"; CPUs {a.cpus}" if a.cpus else "") + ("; each run over the output of the run before" if a.again else "; every output a new file")
              + (f"; disk: {disk} ({disk_kind})" if disk_work else "; no disk folder (give one with --disk)"))
        print()
        print("| picture | mode | output on | tembro s | peer s | tembro MP/s | ratio | target | tembro RSS MiB | peer RSS MiB |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        one_thread = dict(os.environ, TEMBRO_THREADS="1")
        extra = []  # rows measured after the table's own
        for name, jpg in pics.items():
            w, h = map(int, subprocess.run(["identify", "-format", "%w %h", str(jpg)], capture_output=True, text=True).stdout.split())
            mp = w * h / 1e6
            rows = [(m, o, p, t_, "tmpfs", out) for m, o, p, t_ in pairs]
            if name.endswith("_progressive"):  # converted with -p, against djpeg on the same file
                rows = [(f"-p {m}", lambda j, m=m: [t, "-i0", "-p", m, j, out], p, 0.6 if m == "-m0" else t_, "tmpfs", out)
                        for m, _, p, t_ in pairs if m in ("-m0", "-m1", "-m8")]
            elif bare:
                rows.insert(1, ("-m0 vs write", rows[0][1], lambda j, o=None: [bare, str(3 * w * h), o or out], 1.25, "tmpfs", out))
            if disk_work and not name.endswith("_progressive"):
                dout = disk_work / "out"
                rows.insert(2, ("-m0", lambda j: [t, "-i0", "-m0", j, dout], lambda j: ["djpeg", "-dct", "int", "-nosmooth", "-ppm", "-outfile", dout, j], pairs[0][3], "disk", dout))
                if bare:
                    rows.insert(3, ("-m0 vs write", rows[2][1], lambda j: [bare, str(3 * w * h), dout], 1.25, "disk", dout))
            for mode, ours, peer, target, place, where in rows:
                if a.quick and mode in ("-m6",):
                    continue
                mt, mpeer, tr, pr, _, _ = paired(runs, ours(jpg), peer(jpg), work / "rss", [where])
                print(f"| {name} | {mode} | {place} | {mt:.3f} | {mpeer:.3f} | {mp / mt:.0f} | {mt / mpeer:.2f} | {target} | {tr / 1024:.1f} | {pr / 1024:.1f} |", flush=True)
            if name in ("12mp_420_q85", "2mp_420_q85") and (name == "12mp_420_q85" or a.quick):
                extra.append((name, jpg, mp))
        if not extra:
            return
        print()
        print("| picture | work | tembro | peer | ratio | target |")
        print("|---|---|---|---|---|---|")
        djpeg = lambda j: ["djpeg", "-dct", "int", "-nosmooth", "-ppm", "-outfile", out, j]
        for name, jpg, mp in extra:
            ours = [t, "-i0", "-m0", jpg, out]
            mt, mpeer, _, _, _, _ = paired(runs, ours, djpeg(jpg), work / "rss", [out], one_thread)
            print(f"| {name} | -m0, TEMBRO_THREADS=1, against djpeg (s) | {mt:.3f} | {mpeer:.3f} | {mt / mpeer:.2f} | 0.7 |", flush=True)
            # The same program on default threads against one thread: CPU time, user + system.
            _, _, _, _, cpu_threads, cpu_one = paired(runs, ours, ours, work / "rss", [out], None, None, one_thread)
            print(f"| {name} | -m0 CPU time, default threads against one thread (s) | {cpu_threads:.3f} | {cpu_one:.3f} | {cpu_threads / cpu_one:.2f} | 1.15 |", flush=True)
            two = ["taskset", "-c", "0,1"]
            mt, mpeer, _, _, _, _ = paired(runs, ours, djpeg(jpg), work / "rss", [out], None, two)
            print(f"| {name} | -m0 on CPUs 0 and 1, both sides (s) | {mt:.3f} | {mpeer:.3f} | {mt / mpeer:.2f} | 0.6 |", flush=True)
        # Default threads and three against one thread: a ratio above 1 is a picture that threads slow down.
        print()
        print("| picture | mode | default threads s | 3 threads s | one thread s | default / one | 3 / one | target |")
        print("|---|---|---|---|---|---|---|---|")
        three = dict(os.environ, TEMBRO_THREADS="3")
        for name, jpg in make_edge_pictures(work, work / "mosaic.ppm").items():
            for mode in ("-m0", "-m1", "-m8"):
                ours = [t, "-i0", mode, jpg, out]
                md, mone, _, _, _, _ = paired(runs, ours, ours, work / "rss", [out], None, None, one_thread)
                m3, mone3, _, _, _, _ = paired(runs, ours, ours, work / "rss", [out], three, None, one_thread)
                print(f"| {name} | {mode} | {md:.4f} | {m3:.4f} | {mone:.4f} | {md / mone:.2f} | {m3 / mone3:.2f} | 1.03 |", flush=True)
        photos = folder_photos(work, t)
        if photos:
            cpus = str(len(a.cpus.split(",")) if a.cpus else len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 2)
            results = work / "results"
            # One run a file on every CPU, each file's output beside the others: with the default
            # threads, with one thread each, djpeg, and the bare write of the same files' bytes.
            each = lambda cmd: ["sh", "-c", f"mkdir -p {results} && ls {photos}/*.jpg | xargs -P {cpus} -I{{}} sh -c '{cmd}'"]
            ours = each(f"{t} -i0 -m0 {{}} {results}/$(basename {{}} .jpg)")
            peer = each(f"djpeg -dct int -nosmooth -ppm -outfile {results}/$(basename {{}} .jpg).ppm {{}}")
            runs_folder = max(3, runs // 2)
            md, mpeer, _, _, cd, cpeer = paired(runs_folder, ours, peer, work / "rss", [results])
            m1, _, _, _, c1, _ = paired(runs_folder, ours, peer, work / "rss", [results], one_thread)
            print(f"| 36 photographs, 4 to 12 MP | -m0, one run a file, xargs -P {cpus}, default threads, against djpeg (s) | {md:.3f} | {mpeer:.3f} | {md / mpeer:.2f} | 0.7 |", flush=True)
            print(f"| 36 photographs, 4 to 12 MP | -m0, one run a file, TEMBRO_THREADS=1, against djpeg (s) | {m1:.3f} | {mpeer:.3f} | {m1 / mpeer:.2f} | 0.7 |", flush=True)
            mdd, m11, _, _, cdd, c11 = paired(runs_folder, ours, ours, work / "rss", [results], None, None, one_thread)
            print(f"| 36 photographs, 4 to 12 MP | default threads against TEMBRO_THREADS=1, wall (s) | {mdd:.3f} | {m11:.3f} | {mdd / m11:.2f} | 1.03 |", flush=True)
            print(f"| 36 photographs, 4 to 12 MP | default threads against TEMBRO_THREADS=1, CPU (s) | {cdd:.3f} | {c11:.3f} | {cdd / c11:.2f} | 1.03 |", flush=True)
            rows = [("tembro, default threads", mdd, cdd), ("tembro, TEMBRO_THREADS=1", m11, c11), ("djpeg", mpeer, cpeer)]
            if bare:
                sizes = {p.stem: 3 * int(a) * int(b) for p in photos.glob("*.jpg")
                         for a, b in [subprocess.run(["identify", "-format", "%w %h", str(p)], capture_output=True, text=True).stdout.split()]}
                listing = work / "sizes.txt"
                listing.write_text("".join(f"{k} {v}\n" for k, v in sorted(sizes.items())))
                write = ["sh", "-c", f"mkdir -p {results} && xargs -P {cpus} -L 1 sh -c '{bare} $1 {results}/$0.q0' < {listing}"]
                m1w, mw, _, _, c1w, cw = paired(runs_folder, ours, write, work / "rss", [results], one_thread)
                print(f"| 36 photographs, 4 to 12 MP | TEMBRO_THREADS=1 against the bare write of the same files (s) | {m1w:.3f} | {mw:.3f} | {m1w / mw:.2f} | 1.35 |", flush=True)
                rows.append(("bare write of the same bytes", mw, cw))
            if a.chart:
                folder_chart(a.chart, rows)
                print(f"\nchart: {a.chart}")
        if disk_work:
            shutil.rmtree(disk_work, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
