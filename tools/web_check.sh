#!/bin/bash
# The page and its WebAssembly converter against the native build:
#   tools/web_check.sh NATIVE-TEMBRO [CORPUS...]
# builds the page (tools/build_web.sh), runs its tests in headless Chromium (web/test), keeping
# a screenshot in build-wasm/page.png, and compares the Node.js build of the converter with the
# native one in every mode over the fixtures and every WEB_EVERY-th file (8) of the corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(realpath "$1")
shift
tools/build_web.sh build-wasm > /dev/null
TEMBRO_NATIVE="$native" TEMBRO_SITE=build-wasm/site TEMBRO_SCREENSHOT=build-wasm/page.png \
  node --test web/test/page.test.mjs
# Plain node, as a user runs it: the module is inside the script.
wasm="node build-wasm/tembro.js"
tools/compare_builds.py "$native" "$wasm" tests/fixtures
if [ $# -gt 0 ]; then
  tools/compare_builds.py "$native" "$wasm" "$@" --every "${WEB_EVERY:-8}"
fi
