#include "gui/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace voltaris {

namespace {

// A signal handler can reach nothing but globals; this is the write end of
// the one SignalPipe of the process, or -1.
volatile std::sig_atomic_t signalWriteFd = -1;

extern "C" void onTerminationSignal(int) {
    const int saved = errno;
    const int fd = signalWriteFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no pipe: signals keep their default action
    signalWriteFd = fds_[1];
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::readPipe);

    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // SIGHUP too: the terminal that started the window went away.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

SignalPipe::~SignalPipe() {
    if (fds_[0] < 0) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    signalWriteFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void SignalPipe::readPipe() {
    char buf[16];
    bool any = false;
    while (::read(fds_[0], buf, sizeof buf) > 0) any = true;
    if (any) emit terminationRequested();
}

}  // namespace voltaris
