/*
 * Passes functions from worker threads to the user-interface thread. run and post push a Task
 * under the mutex, notify the condition variable and call the waker. drain takes Pending tasks one
 * at a time, marks each Running, runs it without the lock and marks it Done, which releases the
 * waiting run. close marks queued tasks Abandoned and sets closed_, after which nothing is queued
 * or taken.
 */
#include "app/HandOff.h"

namespace voltaris {

struct HandOff::Task {
    enum class State { Pending, Running, Done, Abandoned };
    std::function<void()> fn;
    State state = State::Pending;
};

void HandOff::setWaker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

bool HandOff::run(std::function<void()> fn, std::stop_token stop) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        // Refused after close: the caller gets false and fn never runs.
        if (closed_) return false;
        queue_.push_back(task);
        // Copied under the lock and called after releasing it, so the waker never runs with mutex_
        // held.
        waker = waker_;
    }
    changed_.notify_all();
    if (waker) waker();
    std::unique_lock lock(mutex_);
    // The stop_token overload also returns once stop is requested, even while the predicate is
    // still false.
    changed_.wait(lock, stop, [&] { return task->state == Task::State::Done || closed_; });
    if (task->state == Task::State::Done) return true;
    // Stop requested or closed: a pending task is dropped. A running one finishes
    // on the user-interface thread on its own; it only touches objects that
    // outlive the workers.
    if (task->state == Task::State::Pending) task->state = Task::State::Abandoned;
    return false;
}

void HandOff::post(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(task));
        waker = waker_;
    }
    changed_.notify_all();
    if (waker) waker();
}

std::shared_ptr<HandOff::Task> HandOff::takeNext() {
    std::lock_guard lock(mutex_);
    while (!queue_.empty()) {
        auto t = queue_.front();
        queue_.pop_front();
        // Abandoned tasks are dropped here, and once closed nothing is taken.
        if (t->state == Task::State::Pending && !closed_) {
            t->state = Task::State::Running;
            return t;
        }
    }
    return nullptr;
}

void HandOff::drain() {
    // One task at a time: a task may open a modal box whose event loop drains again.
    while (auto t = takeNext()) {
        // Runs without the lock, so fn may queue more work or drain again from a nested event
        // loop.
        t->fn();
        {
            std::lock_guard lock(mutex_);
            t->state = Task::State::Done;
        }
        changed_.notify_all();
    }
}

bool HandOff::drainFor(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // False on timeout; closed_ also ends the wait, and then an empty queue gives false as
        // well.
        if (!changed_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; })) return false;
        if (queue_.empty()) return false;
    }
    drain();
    return true;
}

void HandOff::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& t : queue_)
            if (t->state == Task::State::Pending) t->state = Task::State::Abandoned;
        queue_.clear();
    }
    changed_.notify_all();
}

}  // namespace voltaris
