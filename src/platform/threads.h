// Starting a thread where the system may have none to give.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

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
