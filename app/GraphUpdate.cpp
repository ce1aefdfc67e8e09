/*
 * Runs the chart refresh loop on its own jthread: chart 1, then chart 2 unless stop arrived in
 * between, then a sleep of one period that stop cuts short.
 */
#include "app/GraphUpdate.h"

#include <condition_variable>
#include <mutex>

namespace voltaris {

void GraphUpdate::start() {
    // A second start while the thread runs does nothing.
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void GraphUpdate::requestStop() {
    stopping_.store(true);
    thread_.request_stop();
}

void GraphUpdate::join() {
    // The stop comes first so the loop ends and the join cannot wait forever.
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void GraphUpdate::run(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any sleep;
    while (!stop.stop_requested()) {
        refresh_(1, stop);
        if (stop.stop_requested()) break;
        refresh_(2, stop);
        std::unique_lock lock(m);
        // Wakes at once when stop is requested.
        sleep.wait_for(lock, stop, period_, [] { return false; });
    }
}

}  // namespace voltaris
