#!/bin/bash
# Cross-builds the converter and its test suite for another system, runs the suite there (under
# Wine or qemu-user), and compares the cross-built converter with a native one in every mode over
# the test fixtures and the JPEG files given (every CROSS_EVERY-th of them): status, console and
# every file written must be the same (the Windows console may end its lines with CR LF).
#   tools/cross_check.sh windows|s390x|aarch64|armhf NATIVE-TEMBRO [FILES-OR-FOLDERS...]
# Needs: g++-mingw-w64-x86-64-posix and wine64 (and the locales en_US.UTF-8 and ja_JP.UTF-8, for
# file names), or g++-s390x-linux-gnu / g++-aarch64-linux-gnu / g++-arm-linux-gnueabihf and
# qemu-user; googletest (the source package); python3.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
native=$(realpath "$2")
shift 2
inputs=("$@")

case $target in
  windows) toolchain=cmake/mingw-w64-x86_64.cmake; exe=tembro.exe; run=(wine); console=--text-console ;;
  s390x) toolchain=cmake/s390x-linux-gnu.cmake; exe=tembro; run=(qemu-s390x -L /usr/s390x-linux-gnu); console= ;;
  aarch64) toolchain=cmake/aarch64-linux-gnu.cmake; exe=tembro; run=(qemu-aarch64 -L /usr/aarch64-linux-gnu); console= ;;
  armhf) toolchain=cmake/armhf-linux-gnueabihf.cmake; exe=tembro; run=(qemu-arm -L /usr/arm-linux-gnueabihf); console= ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
export WINEDEBUG=-all
build=build-$target

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DTEMBRO_GTEST_SOURCE=/usr/src/googletest -DTEMBRO_WERROR=ON > /dev/null
cmake --build "$build" -j "$(nproc)" 2>&1 | grep -v "statically linked applications requires at runtime" | grep -E "error|warning" && exit 1
echo "-- $target: test suite"
"${run[@]}" "$build/tests/tembro_tests${exe#tembro}" --gtest_brief=1
if [ "$target" = windows ]; then
  # The name tests again in a Western locale (code page 1252) and a Japanese one (932). Wine runs
  # the whole suite three times slower in them than in C.UTF-8, so only these.
  for locale in en_US.UTF-8 ja_JP.UTF-8; do
    LANG=$locale "${run[@]}" "$build/tests/tembro_tests${exe#tembro}" --gtest_brief=1 --gtest_filter='CommandLine.*:Program.*'
  done
fi
if [ "$target" = windows ]; then
  # Under a terminal of its own (script(1) gives one) Wine gives the program a console of its
  # own, as Explorer does: the report must stay until a key comes. Started by cmd, which shares
  # its console, it must end at once.
  echo "-- windows: the report kept on screen only where the console is the run's own"
  pty=$(mktemp -d)
  cp sample.jpg "$build/$exe" "$pty/"
  (cd "$pty" && (sleep 20 | timeout 8 script -qec "wine $exe -i0 sample.jpg" /dev/null > /dev/null 2>&1); [ $? = 124 ]) ||
    { echo "FAIL: with a console of its own the run did not wait for a key"; exit 1; }
  (cd "$pty" && (sleep 10; printf x; sleep 5) | timeout 40 script -qec "wine $exe -i0 sample.jpg" /dev/null > /dev/null 2>&1) ||
    { echo "FAIL: with a console of its own the run did not end after a key"; exit 1; }
  (cd "$pty" && (sleep 30 | timeout 20 script -qec "wine cmd /c $exe -i0 sample.jpg" /dev/null > /dev/null 2>&1)) ||
    { echo "FAIL: started by cmd the run waited"; exit 1; }
  # The report through the console's wide call: shown right in a Western locale, without any
  # code page set, as the terminal (script's record of it) receives it from Wine's console.
  echo "-- windows: the report shown in a console of a Western locale"
  for check in "-i1:ファイル名 = sample.jpg:画像サイズ = 384 X 256:何かキーを押すと終わります。" \
               "-e:File name = sample.jpg:Picture size = 384 X 256:Press any key to end."; do
    IFS=: read -r option want_1 want_2 want_3 <<< "$check"
    (cd "$pty" && rm -f typescript && (sleep 8; printf x; sleep 3) |
      LANG=en_US.UTF-8 timeout 40 script -qec "wine $exe $option sample.jpg" typescript > /dev/null 2>&1)
    for want in "$want_1" "$want_2" "$want_3"; do
      grep -aqF "$want" "$pty/typescript" || { echo "FAIL: the console of a $option run does not show \"$want\""; cat -v "$pty/typescript"; exit 1; }
    done
  done
  rm -rf "$pty"
fi
if [ "$target" = windows ]; then
  echo "-- windows: the exe's version resource, icon and long-path manifest"
  python3 - "$build/$exe" <<'PY'
import sys
exe = open(sys.argv[1], "rb").read()
for text in ("ProductName", "TEMBRO", "FileVersion"):
    assert text.encode("utf-16-le") in exe, text
assert b"longPathAware" in exe and b"<description>" in exe, "manifest"
PY
fi
if [ "$target" = armhf ]; then
  # 32 bits: a Q0 file past 2 GiB (756 MP of flat grey) written whole, then replaced by a small one.
  echo "-- armhf: a Q0 file of more than 2 GiB"
  big=$(mktemp -d /dev/shm/tembro-big-XXXXXX)
  python3 tools/flat_jpeg.py 28000 27000 "$big/big.jpg"
  "${run[@]}" "$build/$exe" -i0 "$big/big.jpg" "$big/out" > /dev/null
  [ "$(stat -c %s "$big/out.q0")" = 2268000000 ] || { echo "FAIL: the 2 GiB Q0 file is $(stat -c %s "$big/out.q0") bytes"; exit 1; }
  "${run[@]}" "$build/$exe" -i0 -m8 "$big/big.jpg" "$big/out" > /dev/null
  [ "$(stat -c %s "$big/out.q0")" = 35437500 ] || { echo "FAIL: the replaced Q0 file is $(stat -c %s "$big/out.q0") bytes"; exit 1; }
  rm -rf "$big"
fi
echo "-- $target: the converter against the native one"
tools/compare_builds.py "$native" "${run[*]} $build/$exe" $console tests/fixtures
if [ ${#inputs[@]} -gt 0 ]; then
  tools/compare_builds.py "$native" "${run[*]} $build/$exe" $console "${inputs[@]}" --every "${CROSS_EVERY:-1}"
fi
