// How the threads of a scan wait for one another: every change another thread waits for is
// made under a lock and wakes the waiters under it, so that no wake-up falls between a waiter's
// test and its sleep. The pool's workers and the writer wait on condition variables under
// their own locks; the calling thread, which waits for the workers and the writer alike, on a
// count of events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

using Lock = std::unique_lock<std::mutex>;

// Releases a held lock for a scope and takes it again however the scope is left.
class Unlocked {
public:
    explicit Unlocked(Lock& lock) : lock_(lock) { lock_.unlock(); }
    ~Unlocked() { lock_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    Lock& lock_;
};

// Wake-ups of one waiting thread by any other: a count of events under a lock of its own, so
// that a thread adding one never waits for the lock the waiter's state is under. The event is
// added and the waiter woken under that lock, and the waiter reads the count before it tests
// what it waits for, so no event between its test and its sleep is lost. A wake-up costs a
// system call only while the thread sleeps. (std::atomic's wait would do, but GCC 12's, off
// Linux, can lose a notification that comes between its test and its sleep.)
class EventCount {
public:
    void add() {
        {
            std::lock_guard count(mutex_);
            ++events_;
        }
        event_.notify_one();
    }
    unsigned seen() {
        std::lock_guard count(mutex_);
        return events_;
    }
    // Sleeps until an event after `seen` has come, or `timeout` has passed where it is not zero;
    // false on the timeout.
    bool wait_after(unsigned seen, std::chrono::microseconds timeout = {}) {
        Lock count(mutex_);
        const auto came = [&] { return events_ != seen; };
        if (timeout.count() == 0) {
            event_.wait(count, came);
            return true;
        }
        return event_.wait_for(count, timeout, came);
    }

private:
    std::mutex mutex_;
    std::condition_variable event_;
    unsigned events_ = 0;
};

