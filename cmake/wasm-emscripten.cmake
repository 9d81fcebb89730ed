# WebAssembly with Emscripten (Debian's package: emscripten): the converter for Node.js (`tembro`,
# on the real file system) and the page's module (`tembro_web`). tools/build_web.sh uses it.
if(DEFINED ENV{EMSCRIPTEN_ROOT})
  set(tembro_emscripten_root "$ENV{EMSCRIPTEN_ROOT}")
else()
  set(tembro_emscripten_root /usr/share/emscripten)
endif()
include("${tembro_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
