#!/bin/bash
# Builds the converter as WebAssembly (Debian's emscripten) and the page around it:
#   tools/build_web.sh [BUILD-FOLDER]      (default build-wasm)
# The page lands in BUILD-FOLDER/site: open it from any static server, e.g.
#   cd build-wasm/site && python3 -m http.server
# and BUILD-FOLDER/site/tembro.html is the same page in one file, to open straight from disk.
# BUILD-FOLDER/tembro.js is the converter for Node.js, on the real file system.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-wasm}
# Debian's emscripten finds its JavaScript optimiser's parser among Debian's Node.js modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/wasm-emscripten.cmake -DCMAKE_BUILD_TYPE=Release -DTEMBRO_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target tembro tembro_web > /dev/null
(cd web && npm ci --no-audit --no-fund --loglevel=error > /dev/null)
site="$build/site"
rm -rf "$site"
mkdir -p "$site/vendor"
cp web/index.html web/app.js web/worker.js web/sw.js web/style.css "$build/tembro_web.js" "$build/tembro_web.wasm" "$site/"
cp web/node_modules/fflate/umd/index.js "$site/vendor/fflate.js"
cp web/node_modules/fflate/LICENSE "$site/vendor/fflate-LICENSE.txt"
cp sample.jpg "$site/"
# The cache of the page's service worker is named for the files it keeps: a new build, a new cache.
stamp=$(cat "$site"/*.html "$site"/*.js "$site"/*.css "$site"/*.wasm "$site"/vendor/fflate.js | sha256sum | cut -c1-16)
sed -i "s/tembro-page-v1/tembro-page-$stamp/" "$site/sw.js"
# The same page as one file, to open from disk.
python3 tools/make_one_file_page.py "$site" > /dev/null
echo "$site"
