#include "platform/builtins.h"

#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The processors this process may run on: under taskset or a container's CPU set, fewer than
// the machine has.
unsigned processors_available() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

int thread_count_wanted() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;  // WebAssembly without shared memory has one thread
#endif
    if (const char* text = std::getenv("TEMBRO_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) return n > 64 ? 64 : static_cast<int>(n);
    }
    unsigned n = processors_available();
    return n == 0 ? 1 : n > 5 ? 5 : static_cast<int>(n);
}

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
