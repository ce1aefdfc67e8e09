#pragma once
// The one table of the recorded channels. Writers, readers, the front ends
// and the file headers are built from it, so a channel's name, unit, CSV
// column and kind are spelled here and nowhere else.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "measure/SampleStore.h"

namespace voltaris::recording {

struct ChannelInfo {
    Channel channel;        // store order: the index of its counts in a Sample
    std::string_view name;  // "VSTS", also the HDF5 dataset and the Python key
    std::string_view unit;  // as the CSV header and the HDF5 units say it
    std::size_t csvColumn;  // 1-based column of a CSV recording (column 0 is the time)
    bool flag;              // HRV_LOW / BAT_LOW: 0 clear, 6553 set, 3277 undetermined
};

// In store order (Channel's order).
inline constexpr std::array<ChannelInfo, kChannels> kChannelTable{{
    {VHRV, "VHRV", "V", 1, false},
    {VSTS, "VSTS", "V", 3, false},
    {VLTS, "VLTS", "V", 2, false},
    {VSUP, "VSUP", "V", 7, false},
    {VAUX0, "VAUX0", "V", 4, false},
    {VAUX1, "VAUX1", "V", 5, false},
    {VAUX2, "VAUX2", "V", 6, false},
    {VAPP, "VAPP", "V", 8, false},
    {HRV_LOW, "HRV_LOW", "V", 9, true},
    {BAT_LOW, "BAT_LOW", "V", 10, true},
}};

constexpr const ChannelInfo& channelInfo(Channel c) { return kChannelTable[c]; }

// The channels in CSV column order.
constexpr std::array<Channel, kChannels> csvOrder() {
    std::array<Channel, kChannels> order{};
    for (const auto& info : kChannelTable) order[info.csvColumn - 1] = info.channel;
    return order;
}
inline constexpr std::array<Channel, kChannels> kCsvOrder = csvOrder();

// A channel by its name, exactly as the table spells it.
constexpr std::optional<Channel> channelByName(std::string_view name) {
    for (const auto& info : kChannelTable)
        if (info.name == name) return info.channel;
    return std::nullopt;
}

// "VHRV, VSTS, ...": the names for messages that list the choices.
inline constexpr std::string_view kChannelNameList =
    "VHRV, VSTS, VLTS, VSUP, VAUX0, VAUX1, VAUX2, VAPP, HRV_LOW, BAT_LOW";

static_assert(kCsvOrder[0] == VHRV && kCsvOrder[1] == VLTS && kCsvOrder[2] == VSTS && kCsvOrder[6] == VSUP &&
              kCsvOrder[9] == BAT_LOW);
static_assert(channelByName("VAPP") == VAPP && !channelByName("vapp"));

}  // namespace voltaris::recording
