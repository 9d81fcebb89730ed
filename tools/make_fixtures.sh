#!/bin/bash
# Makes the small JPEG fixtures in tests/fixtures from a Kodak PhotoCD picture (released for
# unrestricted use) with libjpeg-turbo's cjpeg, and the reference decodes with its djpeg.
# Needs: libjpeg-turbo-progs, imagemagick. Usage: tools/make_fixtures.sh [path/to/kodim23.png]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$here/../shared/corpus/kodak/kodim23.png}
out=$here/tests/fixtures
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# An odd-sized crop, so that edge MCUs are partial in both directions.
convert "$src" -crop 77x53+300+180 +repage "$tmp/crop.ppm"
convert "$src" -crop 77x53+300+180 +repage -colorspace Gray "$tmp/crop.pgm"

make() {  # name, cjpeg options...
  local name=$1; shift
  cjpeg "$@" -outfile "$out/$name.jpg" "$tmp/crop.ppm"
}
make s444 -sample 1x1 -quality 90
make s422 -sample 2x1 -quality 85
make s440 -sample 1x2 -quality 85
make s420 -sample 2x2 -quality 85
make s411 -sample 4x1 -quality 85
make s141 -sample 1x4 -quality 85
make s421_weird -sample 2x2,2x1,1x2 -quality 85
make s122_small_luma -sample 1x1,2x2,2x2 -quality 85
make s3x1_1x1 -sample 3x1,1x1,1x1 -quality 85
make s4x2 -sample 4x2 -quality 85
make s420_restart -sample 2x2 -restart 1B -quality 85
make s420_optimize -sample 2x2 -optimize -quality 75
make q1_sof1 -sample 2x2 -quality 1
cjpeg -grayscale -quality 85 -outfile "$out/grey.jpg" "$tmp/crop.pgm"
cjpeg -grayscale -sample 2x2 -quality 85 -outfile "$out/grey_2x2.jpg" "$tmp/crop.pgm"

# Wide rows, which the 640 modes really reduce: 2048 and 4100 columns.
convert "$src" -resize 2048x4\! "$tmp/w2048.ppm"
cjpeg -sample 1x1 -quality 80 -outfile "$out/w2048.jpg" "$tmp/w2048.ppm"
convert "$src" -resize 4100x3\! "$tmp/w4100.ppm"
cjpeg -sample 2x2 -quality 80 -outfile "$out/w4100.jpg" "$tmp/w4100.ppm"

# Two images of the same width, one after the other.
convert "$src" -resize 320x200\! "$tmp/a.ppm"
convert "$src" -flip -resize 320x200\! "$tmp/b.ppm"
cjpeg -quality 80 -outfile "$tmp/a.jpg" "$tmp/a.ppm"
cjpeg -quality 80 -restart 2 -outfile "$tmp/b.jpg" "$tmp/b.ppm"
cat "$tmp/a.jpg" "$tmp/b.jpg" > "$out/two_images.jpg"

# Progressive files (option -p) and the sequential files jpegtran makes of the same
# coefficients, NAME.seq.jpg, which they must convert to: cjpeg's own scans with restart
# intervals, a scan script with every kind of scan, the DC of each component alone, and grey.
cat > "$tmp/every_kind.scans" <<'SCANS'
0,1,2: 0-0, 0, 1;
0: 1-5, 0, 2;
1: 1-63, 0, 1;
2: 1-63, 0, 1;
0: 6-63, 0, 2;
0: 1-63, 2, 1;
0,1,2: 0-0, 1, 0;
1: 1-63, 1, 0;
2: 1-63, 1, 0;
0: 1-63, 1, 0;
SCANS
cat > "$tmp/dc_apart.scans" <<'SCANS'
0: 0-0, 0, 0;
1: 0-0, 0, 0;
2: 0-0, 0, 0;
0: 1-63, 0, 0;
1: 1-63, 0, 0;
2: 1-63, 0, 0;
SCANS
progressive() {  # name, cjpeg options...
  local name=$1; shift
  cjpeg -outfile "$out/$name.jpg" "$@"
  jpegtran -copy all -outfile "$out/$name.seq.jpg" "$out/$name.jpg"
}
progressive p420 -progressive -sample 2x2 -restart 2 -quality 85 "$tmp/crop.ppm"
progressive p444_every_kind -scans "$tmp/every_kind.scans" -sample 1x1 -quality 90 "$tmp/crop.ppm"
progressive p422_dc_apart -scans "$tmp/dc_apart.scans" -sample 2x1 -restart 1B -quality 85 "$tmp/crop.ppm"
progressive pgrey -progressive -grayscale -quality 85 "$tmp/crop.pgm"
# Tall and narrow: more rows of MCUs than the ring of rows on their way to the file holds.
convert "$src" -crop 41x420+400+20 +repage "$tmp/tall.ppm"
progressive ptall_every_kind -scans "$tmp/every_kind.scans" -sample 2x2 -quality 85 "$tmp/tall.ppm"
# The same crop ending in a DC refinement of every component: a last scan that is interleaved.
cat > "$tmp/dc_last.scans" <<'SCANS'
0,1,2: 0-0, 0, 1;
0: 1-63, 0, 0;
1: 1-63, 0, 0;
2: 1-63, 0, 0;
0,1,2: 0-0, 1, 0;
SCANS
progressive ptall_dc_last -scans "$tmp/dc_last.scans" -sample 2x1 -quality 85 "$tmp/tall.ppm"

# For the page's tests (tests/fixtures/web, apart from the decoded fixtures): a progressive file,
# which is refused, and s420 with a TOVIK record of 16 colours, which gives a palette file.
mkdir -p "$out/web"
cjpeg -sample 2x2 -quality 85 -progressive -outfile "$out/web/progressive.jpg" "$tmp/crop.ppm"
python3 - "$out/s420.jpg" "$out/web/palette.jpg" <<'PY'
import sys
jpeg = open(sys.argv[1], "rb").read()
body = b"TOVIK\0\x04" + bytes(v for k in range(16) for v in (255 - 16 * k, 16 * k, 128))
app9 = b"\xff\xe9" + (len(body) + 2).to_bytes(2, "big") + body
open(sys.argv[2], "wb").write(jpeg[:2] + app9 + jpeg[2:])
PY

# Reference decodes by libjpeg-turbo.
for f in "$out"/*.jpg; do
  b=${f%.jpg}
  djpeg -dct int -nosmooth -ppm -outfile "$b.ref.ppm" "$f"
  djpeg -dct int -nosmooth -grayscale -pnm -outfile "$b.grey.pgm" "$f"
  djpeg -scale 1/8 -ppm -outfile "$b.eighth.ppm" "$f"
done
rm -f "$out"/two_images.*.p?m "$out"/{p420,p444_every_kind,p422_dc_apart,pgrey,ptall_every_kind,ptall_dc_last}*.p?m
echo "fixtures written to $out"
