#!/bin/bash
# Installs and runs what tools/make_packages.sh made: the Debian package (dpkg -i, the usage
# lines, one conversion, the man page, removal), the static tarball, the ARM packages and
# tarballs under qemu-user, and the Windows zip's tembro.exe under Wine; each conversion must
# give the same files as the native build.
#   tools/check_packages.sh DIST-FOLDER NATIVE-TEMBRO
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath "$1")
native=$(realpath "$2")
work=$(mktemp -d)
trap 'command -v wineserver > /dev/null && wineserver -k 2> /dev/null; rm -rf "$work"' EXIT
export WINEDEBUG=-all
# Wine's prefix of its own, made here and removed with the rest, not the user's ~/.wine.
export WINEPREFIX=${WINEPREFIX:-$work/wine}

expect_status() {  # status, command...
  local want=$1; shift
  set +e; "$@" > "$work/console"; local got=$?; set -e
  if [ "$got" != "$want" ]; then echo "FAIL: $* gave status $got, not $want"; exit 1; fi
}
same_conversion() {  # label, command... (run on sample.jpg in a folder of its own)
  local label=$1; shift
  rm -rf "$work/$label" "$work/native"; mkdir -p "$work/$label" "$work/native"
  cp sample.jpg "$work/$label/"; cp sample.jpg "$work/native/"
  (cd "$work/native" && "$native" -i3 sample.jpg > console)
  (cd "$work/$label" && "$@" -i3 sample.jpg | tr -d '\r' > console)
  for f in sample.q0 sample.fal console; do
    cmp "$work/native/$f" "$work/$label/$f" || { echo "FAIL: $label: $f differs"; exit 1; }
  done
  echo "$label: the same conversion as the native build"
}

deb=$(ls "$dist"/tembro_*_"$(dpkg --print-architecture)".deb)
dpkg -i "$deb" > /dev/null
expect_status 1 tembro '-?'
grep -q "TEMBRO \[options\]" <(iconv -f SHIFT_JIS -t UTF-8 "$work/console")
[ -f /usr/share/man/man1/tembro.1.gz ] || { echo "FAIL: no man page"; exit 1; }
same_conversion deb tembro
dpkg -r tembro > /dev/null
[ ! -e /usr/bin/tembro ] || { echo "FAIL: dpkg -r left /usr/bin/tembro"; exit 1; }

tar -C "$work" -xzf "$dist"/tembro-*-linux-x86_64.tar.gz
same_conversion tarball "$(ls -d "$work"/tembro-*-linux-x86_64)/tembro"

# The ARM packages, unpacked and run under qemu-user: static programs need no libraries there.
for pair in arm64:aarch64 armhf:armhf; do
  arch=${pair%%:*} processor=${pair##*:}
  qemu=qemu-$([ "$processor" = armhf ] && echo arm || echo "$processor")
  [ -f "$dist"/tembro_*_"$arch".deb ] || continue
  dpkg-deb -x "$dist"/tembro_*_"$arch".deb "$work/unpacked-$arch"
  [ -f "$work/unpacked-$arch/usr/share/man/man1/tembro.1.gz" ] || { echo "FAIL: no man page in the $arch package"; exit 1; }
  same_conversion "deb-$arch" "$qemu" "$work/unpacked-$arch/usr/bin/tembro"
  tar -C "$work" -xzf "$dist"/tembro-*-linux-"$processor".tar.gz
  same_conversion "tarball-$processor" "$qemu" "$(ls -d "$work"/tembro-*-linux-"$processor")/tembro"
done

python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$dist"/tembro-*-windows-x86_64.zip "$work"
exe=$(ls "$work"/tembro-*-windows-x86_64/tembro.exe)
same_conversion zip wine "$exe"
echo "packages: installed and run"
