/*
 * Runs tasks from two queues on worker threads and on whichever thread calls run_one,
 * finish_urgent or drain. One mutex guards the queues and counters; it is released while a task
 * runs, so that the task can take it itself.
 */
#include "threads/task_pool.h"

#include <new>

#include "platform/threads.h"

bool TaskPool::start(int count) {
    try {
        // Room is made first so that push_back cannot throw while t holds a running thread, whose
        // destruction would end the program.
        workers_.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        std::lock_guard held(mutex_);
        draining_ = false;
        stopped_ = false;
    }
    for (int k = 0; k < count; ++k) {
        std::thread t;
        if (!start_thread(t, [this] { serve(); })) break;
        workers_.push_back(std::move(t));
    }
    return true;
}

void TaskPool::enqueue(Lock&, Task task, Queue q, bool first) {
    std::deque<Task>& queue = q == Queue::urgent ? urgent_ : normal_;
    if (first) queue.push_front(std::move(task));
    else queue.push_back(std::move(task));
    if (idle_ > 0) work_.notify_one();
}

void TaskPool::run_one(Lock& held) {
    const bool urgent = !urgent_.empty();
    std::deque<Task>& queue = urgent ? urgent_ : normal_;
    Task task = std::move(queue.front());
    queue.pop_front();
    // Counted before the lock is released: a task off its queue but not yet counted would let a
    // drain end too early.
    ++running_;
    if (urgent) ++running_urgent_;
    {
        Unlocked free(held);
        task();
    }
    --running_;
    if (urgent) --running_urgent_;
    // A task ending matters to the drain alone; otherwise a task says what it did itself.
    if (draining_) done_.add();
}

void TaskPool::serve() {
    Lock held(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(held, [&] { return stopped_ || has_task(held); });
        --idle_;
        // Woken without a task means stopped_ is set; a worker thus empties the queues before it
        // ends.
        if (!has_task(held)) return;
        run_one(held);
    }
}

void TaskPool::finish_urgent() {
    Lock held(mutex_);
    draining_ = true;
    normal_.clear();
    while (!urgent_.empty() || running_urgent_ > 0) {
        if (!urgent_.empty()) {
            run_one(held);
            continue;
        }
        const unsigned seen = done_.seen();
        Unlocked free(held);
        done_.wait_after(seen);
    }
}

void TaskPool::drain(bool keep_urgent) {
    Lock held(mutex_);
    draining_ = true;
    normal_.clear();
    if (!keep_urgent) urgent_.clear();
    while (has_task(held) || running_ > 0) {
        if (has_task(held)) {
            run_one(held);
            continue;
        }
        // Read while the lock is held, so that a task ending before the wait begins changes the
        // count and the wait returns.
        const unsigned seen = done_.seen();
        Unlocked free(held);
        done_.wait_after(seen);
    }
    close(held);
    {
        // The workers need the mutex to leave serve, so joining them with it held would deadlock.
        Unlocked free(held);
        for (std::thread& t : workers_) t.join();
    }
    workers_.clear();
}

void TaskPool::close(Lock&) {
    stopped_ = true;
    work_.notify_all();
}
