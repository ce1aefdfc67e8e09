// The chart update thread: Chart1 then Chart2 each cycle, the axes reset
// flag, and a stop that ends the thread even while it waits for a refill.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/GraphUpdate.h"
#include "app/HandOff.h"

using namespace voltaris;
using namespace std::chrono_literals;

TEST(GraphUpdateTest, RefillsChartOneThenChartTwoEachCycle) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> charts;
    GraphUpdate update(
        [&](int chart, std::stop_token) {
            std::lock_guard lock(m);
            charts.push_back(chart);
            cv.notify_all();
        },
        1ms);
    update.start();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return charts.size() >= 6; }));
    }
    update.join();
    for (std::size_t i = 0; i < charts.size(); ++i) EXPECT_EQ(charts[i], i % 2 == 0 ? 1 : 2) << i;
    EXPECT_TRUE(update.stopping().load());
}

TEST(GraphUpdateTest, AxesResetIsTakenOnceAfterEachRequest) {
    GraphUpdate update([](int, std::stop_token) {});
    EXPECT_TRUE(update.takeAxesReset());  // set at creation
    EXPECT_FALSE(update.takeAxesReset());
    update.requestAxesReset();
    EXPECT_TRUE(update.takeAxesReset());
    EXPECT_FALSE(update.takeAxesReset());
}

TEST(GraphUpdateTest, StopEndsAThreadWaitingForTheUserInterface) {
    // Nobody drains the hand-off: the refill waits until the stop releases it.
    HandOff handOff;
    bool ran = false;
    GraphUpdate update([&](int, std::stop_token stop) { handOff.run([&] { ran = true; }, std::move(stop)); }, 300ms);
    update.start();
    std::this_thread::sleep_for(20ms);
    update.join();
    EXPECT_FALSE(ran);
}
