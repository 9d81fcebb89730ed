#!/bin/bash
# Makes the files a user downloads, each named with the version, in dist/:
#   tembro_VERSION_amd64.deb                 Debian package: the converter and its man page
#   tembro-VERSION-linux-x86_64.tar.gz       static Linux x86-64 program, man page, README, licence
#   tembro-VERSION-windows-x86_64.zip        tembro.exe, a README for Windows users and the licence
# Needs: g++, cmake, dpkg-deb (dpkg), g++-mingw-w64-x86-64-posix, python3.
# Usage: tools/make_packages.sh [OUT-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
version=$(sed -n 's/^project(tembro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The programs: static, so that they run without the compiler's runtime.
cmake -S . -B "$work/native" -DCMAKE_BUILD_TYPE=Release -DTEMBRO_TESTS=OFF > /dev/null
cmake --build "$work/native" -j "$(nproc)" --target tembro > /dev/null
cmake -S . -B "$work/win" -DCMAKE_BUILD_TYPE=Release -DTEMBRO_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake > /dev/null
cmake --build "$work/win" -j "$(nproc)" --target tembro > /dev/null
strip "$work/native"/tembro
x86_64-w64-mingw32-strip "$work/win"/tembro.exe

# Debian package.
deb=$work/deb
DESTDIR=$deb cmake --install "$work/native" --prefix /usr > /dev/null
gzip -9n "$deb/usr/share/man/man1/tembro.1"
mkdir -p "$deb/usr/share/doc/tembro" "$deb/DEBIAN"
cp LICENSE "$deb/usr/share/doc/tembro/copyright"
cp README.md "$deb/usr/share/doc/tembro/"
cat > "$deb/DEBIAN/control" <<CONTROL
Package: tembro
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: The TEMBRO developers <tembro@localhost>
Section: graphics
Priority: optional
Installed-Size: $(du -sk "$deb/usr" | cut -f1)
Description: JPEG to Q0 raw RGB converter
 Reads one baseline or extended sequential JPEG file and writes the picture as a Q0 file
 (headerless RGB, three bytes a pixel) with a FAL header, in six output modes. The console
 report is Japanese, in Shift JIS.
CONTROL
dpkg-deb --root-owner-group --build "$deb" "$out/tembro_${version}_$(dpkg --print-architecture).deb" > /dev/null

# Static Linux tarball.
tarname=tembro-$version-linux-x86_64
mkdir -p "$work/$tarname"
cp "$work/native"/tembro docs/tembro.1 README.md LICENSE "$work/$tarname/"
tar -C "$work" --owner=0 --group=0 -czf "$out/$tarname.tar.gz" "$tarname"

# Windows zip: text files with CR LF, as that system's editors expect; its README is written for
# a Windows user (docs/windows-readme.txt), not a developer.
zipname=tembro-$version-windows-x86_64
python3 - "$out/$zipname.zip" "$zipname" "$work/win"/tembro.exe docs/windows-readme.txt LICENSE <<'PY'
import sys, zipfile
target, folder, exe, readme, licence = sys.argv[1:]
crlf = lambda p: open(p, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(exe, folder + "/tembro.exe")
    z.writestr(folder + "/README.txt", crlf(readme))
    z.writestr(folder + "/LICENSE.txt", crlf(licence))
PY
ls -l "$out"
