#pragma once
// The chart update thread: every 300 ms it has the user-interface thread
// refill Chart1 and then Chart2, waiting for each. It draws nothing itself.
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace voltaris {

class GraphUpdate {
public:
    // refresh(chart, stop) hands RefreshChart for chart 1 or 2 over and waits;
    // it returns early once stop is requested.
    using Refresh = std::function<void(int chart, std::stop_token stop)>;

    explicit GraphUpdate(Refresh refresh, std::chrono::milliseconds period = std::chrono::milliseconds(300))
        : refresh_(std::move(refresh)), period_(period) {}
    ~GraphUpdate() { join(); }
    GraphUpdate(const GraphUpdate&) = delete;
    GraphUpdate& operator=(const GraphUpdate&) = delete;

    void start();
    void requestStop();  // no waiting
    void join();

    // Set by a refill in progress to stop at its next point.
    const std::atomic<bool>& stopping() const { return stopping_; }
    // The next refill with data resets zoom and axes of both charts. Set at
    // creation and by each measurement start.
    void requestAxesReset() { resetAxes_.store(true); }
    bool takeAxesReset() { return resetAxes_.exchange(false); }

private:
    void run(std::stop_token stop);

    Refresh refresh_;
    std::chrono::milliseconds period_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> resetAxes_{true};
    std::jthread thread_;
};

}  // namespace voltaris
