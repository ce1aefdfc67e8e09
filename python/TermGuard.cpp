#include "python/TermGuard.h"

#include <semaphore.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace voltaris::python {

namespace {

// How long the finished files are waited for before the process ends anyway.
constexpr auto kFinishWithin = std::chrono::seconds(3);

struct Guard {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::atomic<bool>*> recording;
    bool installed = false;
    bool terminating = false;
    bool watching = false;
    sem_t signalled{};
};

Guard& guard() {
    static Guard g;
    return g;
}

// sem_post is one of the few calls a handler may make.
void onTerm(int) { sem_post(&guard().signalled); }

bool ourHandlerIsSet() {
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    return now.sa_handler == &onTerm;
}

void setDefault() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGTERM, &plain, nullptr);
}

// The handler only wakes this thread, which does the rest outside it.
void watch() {
    Guard& g = guard();
    while (sem_wait(&g.signalled) != 0) {
    }
    {
        std::unique_lock lock(g.mutex);
        g.terminating = true;
        for (auto* stop : g.recording) stop->store(true);
        g.idle.wait_for(lock, kFinishWithin, [&g] { return g.recording.empty(); });
    }
    setDefault();
    std::raise(SIGTERM);
}

}  // namespace

void guardRecording(std::atomic<bool>* stop) {
    Guard& g = guard();
    std::lock_guard lock(g.mutex);
    if (g.terminating) stop->store(true);
    g.recording.push_back(stop);
    if (g.installed) return;
    struct sigaction old {};
    sigaction(SIGTERM, nullptr, &old);
    // A handler of the program's own (Python's signal module included) stays.
    if (old.sa_handler != SIG_DFL) return;
    if (!g.watching) {
        sem_init(&g.signalled, 0, 0);
        std::thread(watch).detach();
        g.watching = true;
    }
    struct sigaction ours {};
    ours.sa_handler = &onTerm;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGTERM, &ours, nullptr);
    g.installed = true;
}

void releaseRecording(std::atomic<bool>* stop) {
    Guard& g = guard();
    std::lock_guard lock(g.mutex);
    std::erase(g.recording, stop);
    if (!g.recording.empty()) return;
    g.idle.notify_all();
    // Put back only what was ours: the program may have set its own since.
    if (g.installed && !g.terminating && ourHandlerIsSet()) setDefault();
    g.installed = false;
}

}  // namespace voltaris::python
