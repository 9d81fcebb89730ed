#!/bin/bash
# Benchmarks tembro against libjpeg-turbo's djpeg (and ImageMagick for the 640 modes) on the
# same work, side by side: bench/run.sh [--quick] [--runs N] [--cpus 0,1] [--huge] [--again] [--disk DIR] [--chart FILE.svg]
# Needs libjpeg-turbo-progs, imagemagick and (for the -m1 peer) libjpeg62-turbo-dev; builds tembro
# in build/ if it is not there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
if [ ! -x "$root/build/tembro" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > /dev/null && cmake --build "$root/build" -j > /dev/null
fi
exec python3 "$here/run.py" --tembro "$root/build/tembro" "$@"
