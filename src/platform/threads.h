// Starting a thread where the system may have none to give.
#pragma once

#include <cstddef>

#include <new>
#include <system_error>
#include <thread>
#include <utility>

// Sets up the heap and the threads of the program's process (not of the tests, which share
// theirs): threads with small stacks and one heap, so that the address space stays near what is
// used, and large blocks kept in the heap when freed.
void prepare_memory_and_threads();

// Where the system has them, the whole 2 MB pages inside [p, p + bytes) come as large pages
// when first touched: one fault each in place of 512. For large blocks written all over, once.
void ask_for_large_pages(void* p, std::size_t bytes);

// Threads a run may use: TEMBRO_THREADS from the environment (1 to 64) where it is set;
// otherwise threads_for() of what the system says as the run starts.
int thread_count_wanted();

// The processors a run may use, `available` (its CPU set), less those that other work keeps busy
// now: of the `online` processors, `others_running` run or wait to run another task. At least
// one, at most 5: past that, the memory the extra threads touch costs more in page faults than
// they save (docs/performance.md). Many runs started at once each take one thread, so that
// none of them decodes ahead on processors the others need.
int threads_for(int available, int online, int others_running);

// Starts `t` on `f`; false, with nothing started, when the system gives no thread or the memory
// for one runs out.
template <typename F>
bool start_thread(std::thread& t, F&& f) noexcept {
    try {
        t = std::thread(std::forward<F>(f));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
