#!/bin/bash
# Makes the files a user downloads, each named with the version, in dist/:
#   tembro_VERSION_amd64.deb                 Debian package: the converter and its man page
#   tembro_VERSION_arm64.deb, _armhf.deb     the same for 64- and 32-bit ARM
#   tembro-VERSION-linux-x86_64.tar.gz       static Linux program, man page, README, licence
#   tembro-VERSION-linux-aarch64.tar.gz, -linux-armhf.tar.gz    the same for ARM
#   tembro-VERSION-windows-x86_64.zip        tembro.exe, a README for Windows users and the licence
# Needs: g++, cmake, dpkg-deb (dpkg), python3; for the ARM packages g++-aarch64-linux-gnu and
# g++-arm-linux-gnueabihf, for the zip g++-mingw-w64-x86-64-posix (each left out without them).
# Usage: tools/make_packages.sh [OUT-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
version=$(sed -n 's/^project(tembro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The programs: static, so that they run without the compiler's runtime. ARM builds and the
# Windows one are made where their cross compilers are installed.
build() {  # folder, cmake options...
  local folder=$1; shift
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DTEMBRO_TESTS=OFF "$@" > /dev/null
  cmake --build "$folder" -j "$(nproc)" --target tembro > /dev/null
}

# A Debian package of the build in `folder` for Debian's architecture `arch`.
make_deb() {  # folder, arch, strip
  local folder=$1 arch=$2 strip=$3
  local deb=$work/deb-$arch
  "$strip" "$folder"/tembro
  DESTDIR=$deb cmake --install "$folder" --prefix /usr > /dev/null
  gzip -9n "$deb/usr/share/man/man1/tembro.1"
  mkdir -p "$deb/usr/share/doc/tembro" "$deb/DEBIAN"
  cp LICENSE "$deb/usr/share/doc/tembro/copyright"
  cp README.md "$deb/usr/share/doc/tembro/"
  cat > "$deb/DEBIAN/control" <<CONTROL
Package: tembro
Version: $version
Architecture: $arch
Maintainer: The TEMBRO developers <tembro@localhost>
Section: graphics
Priority: optional
Installed-Size: $(du -sk "$deb/usr" | cut -f1)
Description: JPEG to Q0 raw RGB converter
 Reads one baseline or extended sequential JPEG file and writes the picture as a Q0 file
 (headerless RGB, three bytes a pixel) with a FAL header, in six output modes. The console
 report is Japanese, in Shift JIS.
CONTROL
  dpkg-deb --root-owner-group --build "$deb" "$out/tembro_${version}_$arch.deb" > /dev/null
}

# A static tarball: the program, its man page, the README and the licence.
make_tarball() {  # folder, processor name
  local tarname=tembro-$version-linux-$2
  mkdir -p "$work/$tarname"
  cp "$1"/tembro docs/tembro.1 README.md LICENSE "$work/$tarname/"
  tar -C "$work" --owner=0 --group=0 -czf "$out/$tarname.tar.gz" "$tarname"
}

build "$work/native"
make_deb "$work/native" "$(dpkg --print-architecture)" strip
make_tarball "$work/native" "$(uname -m)"
if command -v aarch64-linux-gnu-g++ > /dev/null; then
  build "$work/arm64" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
  make_deb "$work/arm64" arm64 aarch64-linux-gnu-strip
  make_tarball "$work/arm64" aarch64
fi
if command -v arm-linux-gnueabihf-g++ > /dev/null; then
  build "$work/armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-linux-gnueabihf.cmake
  make_deb "$work/armhf" armhf arm-linux-gnueabihf-strip
  make_tarball "$work/armhf" armhf
fi
if ! command -v x86_64-w64-mingw32-g++-posix > /dev/null; then
  echo "no MinGW-w64 compiler (g++-mingw-w64-x86-64-posix): no Windows zip"
  ls -l "$out"
  exit 0
fi
build "$work/win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
x86_64-w64-mingw32-strip "$work/win"/tembro.exe

# Windows zip: text files with CR LF, as that system's editors expect; its README is written for
# a Windows user (docs/windows-readme.txt), not a developer.
zipname=tembro-$version-windows-x86_64
python3 - "$out/$zipname.zip" "$zipname" "$work/win"/tembro.exe docs/windows-readme.txt LICENSE docs/messages.md <<'PY'
import sys, zipfile
target, folder, exe, readme, licence, messages = sys.argv[1:]
crlf = lambda p: open(p, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(exe, folder + "/tembro.exe")
    z.writestr(folder + "/README.txt", crlf(readme))
    z.writestr(folder + "/LICENSE.txt", crlf(licence))
    z.writestr(folder + "/messages.md", crlf(messages))
PY
ls -l "$out"
