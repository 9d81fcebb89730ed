#!/bin/bash
# Builds the libFuzzer target with clang++ under the sanitizers and fuzzes the whole conversion.
#   tools/fuzz.sh run [SECONDS] [WORKERS]   fuzz, seeded from tests/fixtures and ../shared/corpus
#   tools/fuzz.sh ci                        replay tests/fixtures/fuzz, then fuzz FUZZ_SECONDS (120)
# Inputs that fail land in fuzz-out/crashes; minimise them and keep them in tests/fixtures/fuzz
# (the first byte of a fuzz input picks the options, see tests/fuzz/fuzz_conversion.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
CXX=clang++ cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRO_FUZZ=ON -DTEMBRO_SANITIZE=ON \
  -DTEMBRO_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build $build -j "$(nproc)" --target tembro_fuzz > /dev/null
fuzzer=$build/tembro_fuzz

seeds=fuzz-out/seeds
mkdir -p fuzz-out/corpus fuzz-out/crashes $seeds
make_seeds() {
  local k=0
  for f in tests/fixtures/*.jpg $(find ../shared/corpus -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.mpo' \) -size -200k 2>/dev/null); do
    # one seed per file, with an option byte that varies across the set
    printf "\\x$(printf %02x $((k * 37 % 256)))" > "$seeds/$k"
    cat "$f" >> "$seeds/$k"
    k=$((k + 1))
  done
  # the regression inputs, option byte included
  find tests/fixtures/fuzz -type f ! -name '*.md' -exec cp {} "$seeds/" \;
}

mode=${1:-run}
if [ "$mode" = ci ]; then
  regressions=$(find tests/fixtures/fuzz -type f ! -name '*.md' | sort)
  if [ -n "$regressions" ]; then
    $fuzzer -runs=0 $regressions
  fi
  make_seeds
  $fuzzer -max_total_time="${FUZZ_SECONDS:-120}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=fuzz-out/crashes/ -print_final_stats=1 fuzz-out/corpus $seeds 2>&1 | tail -15
  exit 0
fi
seconds=${2:-600}
workers=${3:-$(nproc)}
make_seeds
$fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -jobs="$workers" -workers="$workers" \
  -artifact_prefix=fuzz-out/crashes/ -print_final_stats=1 fuzz-out/corpus $seeds
