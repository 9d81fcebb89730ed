#!/usr/bin/env python3
"""Runs the converter over pictures of every sampling layout of three components (each factor
1 to 4, a quarter of the 4,096 combinations, picked at random with a fixed seed), of odd sizes,
some with restart intervals, with random scan data, under a rotating mode; fails if any run
trips a sanitizer or ends with a status the program does not define.
Usage: tools/layout_sweep.py path/to/tembro (a sanitizer build)"""
import random, struct, subprocess, sys, tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODES = ["-m0", "-m1", "-m2", "-m5", "-m6", "-m8"]


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def tables():
    """The DQT and DHT segments of a cjpeg fixture (two tables of each kind)."""
    d = (ROOT / "tests/fixtures/s420_restart.jpg").read_bytes()
    out, i = b"", 2
    while d[i + 1] != 0xDA:
        length = struct.unpack(">H", d[i + 2:i + 4])[0]
        if d[i + 1] in (0xDB, 0xC4):
            out += d[i:i + 2 + length]
        i += 2 + length
    return out


def main():
    tembro = Path(sys.argv[1]).resolve()
    rng = random.Random(11)
    head = b"\xff\xd8" + tables()
    factors = [(h, v) for h in range(1, 5) for v in range(1, 5)]
    runs = bad = 0
    with tempfile.TemporaryDirectory() as work:
        jpeg = Path(work) / "in.jpg"
        for a in factors:
            for b in factors:
                for c in factors:
                    if rng.random() > 0.25:
                        continue
                    w, h = rng.choice([8, 17, 40, 64, 100]), rng.choice([8, 16, 33, 64])
                    sof = bytes([8]) + struct.pack(">HH", h, w) + bytes(
                        [3, 1, a[0] << 4 | a[1], 0, 2, b[0] << 4 | b[1], 1, 3, c[0] << 4 | c[1], 1])
                    picture = head + segment(0xC0, sof)
                    if rng.random() < 0.3:
                        picture += segment(0xDD, struct.pack(">H", rng.choice([1, 2, 3])))
                    picture += segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
                    data = bytearray()
                    for _ in range(rng.choice([500, 5000, 30000])):
                        x = rng.randrange(256)
                        data.append(x)
                        if x == 0xFF:
                            data.append(0 if rng.random() < 0.97 else 0xD0 + rng.randrange(8))
                    jpeg.write_bytes(picture + bytes(data) + b"\xff\xd9")
                    mode = MODES[runs % len(MODES)]
                    runs += 1
                    p = subprocess.run([str(tembro), "-i0", mode, str(jpeg), str(Path(work) / "out")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
                    if p.returncode > 4 or p.stderr:
                        bad += 1
                        print(f"FAIL status {p.returncode} {mode} factors {a} {b} {c} size {w}x{h}")
                        print(p.stderr.decode(errors="replace")[:2000])
    print(f"layout sweep: {runs} pictures, {bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
