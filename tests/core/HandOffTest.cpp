/*
 * Tests HandOff, which passes a task from a worker thread to the user-interface thread. run blocks
 * the worker until drain or drainFor runs the task on the calling thread, and then returns true. A
 * stop request or close releases a waiting worker with false, and the task is dropped; after
 * close, run returns false immediately.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/HandOff.h"

using namespace voltaris;
using namespace std::chrono_literals;

TEST(HandOff, WorkerWaitsUntilTheUserInterfaceThreadRanTheTask) {
    HandOff h;
    int ran = 0;  // touched only on this thread, inside drain
    bool result = false;
    std::jthread worker([&](std::stop_token st) { result = h.run([&] { ++ran; }, st); });
    // drainFor waits up to 10 ms per call and returns true once it ran a task, so the loop spins
    // until the worker's task arrives.
    while (!h.drainFor(10ms)) {
    }
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ran, 1);
}

TEST(HandOff, StopReleasesAWaitingWorkerAndTheTaskNeverRuns) {
    HandOff h;
    std::atomic<bool> ran{false};
    std::atomic<bool> result{true};
    std::jthread worker([&](std::stop_token st) { result = h.run([&] { ran = true; }, st); });
    // The pause gives the worker time to block inside run before the stop comes.
    std::this_thread::sleep_for(20ms);
    worker.request_stop();
    worker.join();
    EXPECT_FALSE(result);
    // Draining after the release runs nothing, because the released task is not left queued.
    h.drain();
    EXPECT_FALSE(ran);
}

TEST(HandOff, CloseReleasesWorkersAndRefusesNewTasks) {
    HandOff h;
    std::atomic<bool> result{true};
    std::jthread worker([&](std::stop_token st) { result = h.run([] {}, st); });
    std::this_thread::sleep_for(20ms);
    h.close();
    worker.join();
    EXPECT_FALSE(result);
    // An empty stop token is passed, yet the call returns at once because the hand-off is closed.
    EXPECT_FALSE(h.run([] {}, {}));
}
