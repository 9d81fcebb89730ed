// Linked into a copy of the converter whose allocations, from the C library's to the C++
// runtime's, go through these wrappers (the linker's --wrap): with FAIL_ALLOCATIONS_FROM=N
// the N-th allocation made after the C library has started, and every one after it, fails.
// The C++ runtime's reserve for exceptions is among the first.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
int __real_posix_memalign(void**, std::size_t, std::size_t);
void* __real_aligned_alloc(std::size_t, std::size_t);
void* __real_memalign(std::size_t, std::size_t);
}

namespace {

long long fail_from = -1;  // -1: none fails
long long made = 0;
bool armed = false;

// Before every constructor of the program and its runtime, after the C library's own start,
// whose allocations cannot fail gracefully.
__attribute__((constructor(101))) void arm() {
    if (const char* text = std::getenv("FAIL_ALLOCATIONS_FROM")) fail_from = std::atoll(text);
    armed = true;
}

bool fails() {
    if (!armed || fail_from < 1) return false;
    if (++made < fail_from) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t n) { return fails() ? nullptr : __real_malloc(n); }
void* __wrap_calloc(std::size_t a, std::size_t b) { return fails() ? nullptr : __real_calloc(a, b); }
void* __wrap_realloc(void* p, std::size_t n) { return fails() ? nullptr : __real_realloc(p, n); }
int __wrap_posix_memalign(void** p, std::size_t a, std::size_t n) { return fails() ? ENOMEM : __real_posix_memalign(p, a, n); }
void* __wrap_aligned_alloc(std::size_t a, std::size_t n) { return fails() ? nullptr : __real_aligned_alloc(a, n); }
void* __wrap_memalign(std::size_t a, std::size_t n) { return fails() ? nullptr : __real_memalign(a, n); }
}
