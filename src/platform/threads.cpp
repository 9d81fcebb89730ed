#include "platform/threads.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The processors this process may run on: under taskset or a container's CPU set, fewer than
// the machine has.
int processors_available() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

// Tasks of the whole system that run or wait to run now, this one among them; -1 where the
// system does not say. The fourth field of /proc/loadavg, "running/total", is the kernel's count
// of the moment, not an average that lags behind.
int tasks_running() {
#if defined(__linux__)
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return -1;
    double one = 0, five = 0, fifteen = 0;
    int running = -1, total = 0;
    const bool read = std::fscanf(f, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) == 5;
    std::fclose(f);
    return read ? running : -1;
#else
    return -1;
#endif
}

int processors_online() {
#if defined(__linux__)
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0) return static_cast<int>(n);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int threads_for(int available, int online, int others_running) {
    int n = std::max(available, 1);
    if (online > 0 && others_running > 0) n = std::min(n, online - others_running);
    return std::clamp(n, 1, 5);
}

int thread_count_wanted() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;  // WebAssembly without shared memory has one thread
#endif
    if (const char* text = std::getenv("TEMBRO_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) return n > 64 ? 64 : static_cast<int>(n);
    }
    // Where the system does not say what runs (Windows), every processor counts as free.
    const int running = tasks_running();
    return threads_for(processors_available(), processors_online(), running > 0 ? running - 1 : 0);
}

void prepare_memory_and_threads() {
#if defined(__GLIBC__)
    // Each thread's own heap would reserve 64 MB of address space; the threads allocate little
    // once a scan has started, so one heap serves them all.
    mallopt(M_ARENA_MAX, 1);
    // Large blocks come from the heap and stay there when freed: unmapping a threaded scan's
    // few megabytes at its end interrupts every CPU its threads ran on and costs more than the
    // process's end, which frees everything at once.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The threads' deepest frames hold an MCU or two; the default stack is that of the main
    // thread's limit, 8 MB on most systems, reserved for each.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, 1 << 20) == 0) pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
#endif
}

void ask_for_large_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + large - 1) & ~(large - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(large - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}
