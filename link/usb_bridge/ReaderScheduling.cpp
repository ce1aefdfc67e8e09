#include "link/usb_bridge/ReaderScheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace voltaris {
namespace {

// Enough to run ahead of every ordinary thread, well below the kernel's own
// (threaded interrupts run at 50).
constexpr rlim_t kRealtimePriority = 10;
constexpr int kNiceGoal = -10;

}  // namespace

std::string raiseReaderScheduling() {
    rlimit rt{};
    if (::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur > 0) {
        sched_param param{};
        param.sched_priority = static_cast<int>(std::min(rt.rlim_cur, kRealtimePriority));
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) {
            return "realtime priority " + std::to_string(param.sched_priority);
        }
    }
    // A nice value is per thread on Linux; RLIMIT_NICE n allows down to 20 - n.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return "normal priority";
    rlimit nice{};
    if (::getrlimit(RLIMIT_NICE, &nice) == 0 && nice.rlim_cur != RLIM_INFINITY && nice.rlim_cur > 0) {
        const int lowest = 20 - static_cast<int>(std::min<rlim_t>(nice.rlim_cur, 40));
        const int goal = std::max(lowest, kNiceGoal);
        if (goal < now && ::setpriority(PRIO_PROCESS, tid, goal) == 0) return "nice " + std::to_string(goal);
    }
    if (now < 0) return "nice " + std::to_string(now);
    return "normal priority (no realtime or nice allowance in this user's limits)";
}

}  // namespace voltaris
