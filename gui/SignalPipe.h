#pragma once
// SIGINT, SIGTERM and SIGHUP become a Qt signal on the user-interface thread, so that
// Ctrl+C or a kill runs the window's normal close sequence. The handler only
// writes one byte to a pipe (async-signal-safe); a socket notifier reads it.
#include <QObject>

class QSocketNotifier;

namespace voltaris {

class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

signals:
    void terminationRequested();

private:
    void readPipe();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace voltaris
