#pragma once
// Runs a function on the user-interface thread while the calling worker waits.
// A worker whose stop was requested stops waiting, so shutting down can join
// the workers without a deadlock; a task abandoned before it started never runs.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace voltaris {

class HandOff {
public:
    explicit HandOff(std::function<void()> waker = {}) : waker_(std::move(waker)) {}
    void setWaker(std::function<void()> waker);

    // Worker side. True when fn ran to its end on the user-interface thread.
    bool run(std::function<void()> fn, std::stop_token stop);
    // Worker side, never waits: fn runs later on the user-interface thread,
    // after the tasks queued before it (not at all once closed). For a
    // worker that holds a lock the user-interface thread may want.
    void post(std::function<void()> fn);

    // User-interface side: run every task waiting now.
    void drain();
    // User-interface side for front ends without an event loop: wait up to
    // `timeout` for a task, then drain. True when something ran.
    bool drainFor(std::chrono::milliseconds timeout);

    // No task runs after this; waiting workers are released.
    void close();

private:
    struct Task;
    std::shared_ptr<Task> takeNext();

    std::function<void()> waker_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool closed_ = false;
};

}  // namespace voltaris
