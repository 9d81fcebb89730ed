#!/bin/bash
# Runs the converter on every JPEG of a corpus under six option sets (every mode, multi-image,
# palettes, every report level, progressive files taken in half of them), and fails if any run
# crashes, hangs, trips a sanitizer or ends with a status the program does not define. Usage:
#   tools/corpus_sweep.sh path/to/tembro path/to/corpus
set -uo pipefail
bin=$(realpath "$1")
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$corpus" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.mpo' -o -iname '*.jpe' \) | sort > "$work/list"

sweep() {  # folder, options...
  local dir=$1 bad=0; shift
  mkdir -p "$dir"
  while read -r f; do
    cp "$f" "$dir/in.jpg"
    timeout 60 "$bin" "$@" "$dir/in.jpg" "$dir/out.q0" > "$dir/log" 2> "$dir/err"
    local st=$?
    if [ $st -gt 4 ] || [ -s "$dir/err" ]; then
      echo "FAIL status $st ($*): $f"; head -c 2000 "$dir/err"; bad=1
    fi
  done < "$work/list"
  return $bad
}

pids=()
k=0
for opts in "-m0 -i5" "-m1 -i3 -y -p" "-m2 -f1 -i0" "-m5 -y -f2 -i3 -p" "-m6 -i2" "-m8 -y -i5 -p"; do
  sweep "$work/run$k" $opts &
  pids+=($!)
  k=$((k + 1))
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
n=$(wc -l < "$work/list")
if [ $failed -ne 0 ]; then echo "corpus sweep: failures above"; exit 1; fi
echo "corpus sweep: $n files x 6 option sets, no crash, hang or sanitizer report"
