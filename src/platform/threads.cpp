#include "platform/threads.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif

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
