#include <gtest/gtest.h>

#include "cli/MeasureTriggers.h"

namespace voltaris::cli {
namespace {

// One JSON object a line, the time as the text line prints it (six decimals).
TEST(TriggerJson, OneObjectPerTrigger) {
    struct Case {
        TriggerEvent event;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{{12.3456804, 0, 1}, {VSUP, false, 2.0}, "", 0},
         R"({"event":"trigger","time_s":12.34568,"channel":"VSUP","edge":"falling","level_v":2.0,"number":1})"},
        {{{0.00008, 1, 3}, {VSTS, true, 3.125}, "", 0},
         R"({"event":"trigger","time_s":8e-05,"channel":"VSTS","edge":"rising","level_v":3.125,"number":3})"},
        {{{0, 0, 12}, {BAT_LOW, true, 0.5}, "", 0},
         R"({"event":"trigger","time_s":0,"channel":"BAT_LOW","edge":"rising","level_v":0.5,"number":12})"},
    };
    for (const auto& c : cases) EXPECT_EQ(triggerJsonLine(c.event), c.line);
}

}  // namespace
}  // namespace voltaris::cli
