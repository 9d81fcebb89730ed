#include "platform/builtins.h"

#if defined(TEMBRO_X86_SIMD) && defined(__EMSCRIPTEN__)
bool cpu_has_ssse3() { return true; }  // compiled for it: a WebAssembly engine without SIMD refuses the module
bool cpu_has_avx2() { return false; }
#elif defined(TEMBRO_X86_SIMD)
bool cpu_has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
bool cpu_has_ssse3() { return false; }
bool cpu_has_avx2() { return false; }
#endif
