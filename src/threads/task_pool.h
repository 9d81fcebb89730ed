// The workers of a threaded scan: a pool of threads running queued tasks. Nothing here knows what
// a task does; the scan's policy (threaded_scan.cpp) decides what to queue and when to wait.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "threads/wake_ups.h"

// Worker threads running tasks from two queues, the urgent one first. The pool's lock also
// guards whatever state its user shares with the tasks (lock()). Tasks must not throw: what
// they meet, memory running out included, they leave as values in that state.
class TaskPool {
public:
    using Task = std::function<void()>;
    enum class Queue { urgent, normal };

    // `done` is told of each task that ends while the pool drains.
    explicit TaskPool(EventCount& done) : done_(done) {}
    ~TaskPool() { drain(false); }
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts up to `count` workers, as many as the system gives; false when even the room to
    // hold them cannot be had. With none, the tasks are run by whoever calls run_one.
    bool start(int count);
    int workers() const { return static_cast<int>(workers_.size()); }

    Lock lock() { return Lock(mutex_); }
    // Under the lock: queues a task, at the queue's front where `first`.
    void enqueue(Lock& held, Task task, Queue q, bool first = false);
    bool has_task(const Lock&) const { return !urgent_.empty() || !normal_.empty(); }
    bool has_urgent_task(const Lock&) const { return !urgent_.empty(); }
    // Under the lock: runs the next task here, the lock released meanwhile.
    void run_one(Lock& held);
    // Under the lock: nothing more will be queued, and the workers end once the queues are
    // empty, without waiting to be woken.
    void close(Lock& held);
    // Drops the normal tasks not started, runs the urgent ones here and on the workers, and
    // waits for every urgent task to end. Normal tasks running go on to their end meanwhile;
    // nothing they do may matter to the caller from here on.
    void finish_urgent();
    // Drops the tasks not started (the urgent ones too, unless `keep_urgent`), runs the urgent
    // ones kept here and on the workers, waits for every task running, and ends the workers.
    // Then the pool runs nothing more until start is called again.
    void drain(bool keep_urgent);

private:
    void serve();

    EventCount& done_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Task> urgent_, normal_;
    int running_ = 0;
    int running_urgent_ = 0;
    int idle_ = 0;
    bool draining_ = false;
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};
