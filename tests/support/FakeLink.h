/*
 * Builds the link stack over a FakeBridge that the constructor opens with the expected
 * description, and plugs the bridge, status table and device store into the link before any test
 * code runs; a receive thread runs only when asked for.
 */
#pragma once
// The senders over a FakeBridge, with an optional real receive thread.
#include "FakeBridge.h"
#include "base/AppState.h"
#include "link/Commands.h"
#include "link/ReceiveThread.h"

namespace voltaris::test {

struct FakeLink {
    FakeBridge bridge;
    CommandStatusTable status;
    DeviceStateStore device;
    LinkContext link;
    AppState state;
    Commands commands{link, state};
    ReceiveThread receiver{link};

    explicit FakeLink(bool receiving = false) {
        link.bridge = &bridge;
        link.status = &status;
        link.device = &device;
        bridge.openEx(kDeviceDescription);
        if (receiving) {
            receiver.start();
            receiver.resumeReceiving();
        }
    }
};

}  // namespace voltaris::test
