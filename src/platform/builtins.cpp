#include "platform/builtins.h"

#include <cstdlib>
#include <thread>

int thread_count_wanted() {
    if (const char* text = std::getenv("TEMBRO_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) return n > 64 ? 64 : static_cast<int>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > 4 ? 4 : static_cast<int>(n);
}

#if defined(TEMBRO_X86_SIMD)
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
