#pragma once
// What the senders, the receive thread and the connection manager share.
#include <atomic>

#include "link/CommandStatus.h"
#include "link/DeviceState.h"
#include "wire/UsbBridge.h"

namespace voltaris {

struct LinkContext {
    UsbBridge* bridge = nullptr;
    CommandStatusTable* status = nullptr;
    DeviceStateStore* device = nullptr;
    // Status of the most recent driver call of any link thread.
    std::atomic<FtStatus> lastDriverStatus{FT_OK};
    // Senders between their request and the end of its wait: while there are
    // any, the receive thread takes new bytes at once even in a stream.
    std::atomic<int> sendersWaiting{0};
};

}  // namespace voltaris
