// Starting a thread where the system may have none to give.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

// Sets up the heap and the threads of the program's process (not of the tests, which share
// theirs): threads with small stacks and one heap, so that the address space stays near what is
// used, and large blocks kept in the heap when freed.
void prepare_memory_and_threads();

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
