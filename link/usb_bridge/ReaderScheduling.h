#pragma once
// The backends' reader threads must run within a millisecond or two of the
// chip filling its FIFO, even on a loaded desktop. This asks, for the calling
// thread, the best the user's own limits allow: realtime (SCHED_FIFO) under
// RLIMIT_RTPRIO, else a lower nice value under RLIMIT_NICE. Never more: no
// capability is used, so it behaves alike for root and for everyone else
// (packaging/ says how to raise the limits).
#include <string>

namespace voltaris {

// What the thread runs with now, for the --verbose line: "realtime
// priority 10", "nice -10", or "normal priority (...)".
std::string raiseReaderScheduling();

}  // namespace voltaris
