// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP (the terminal closed) into a Qt signal on
// the main thread, so that an interrupted run ends like Quit and saves the
// history. A SIGHUP ignored at start (nohup) stays ignored. One per process.
//
// The event loop only sees the signal when the main thread is free. A
// watchdog thread makes sure the process still ends when it is not: unless
// the main thread takes up the signal within the grace period, or a second
// signal comes while it is quitting, the signal's default action ends the
// process (the history then stays as its last save left it). A signal within
// a second of the first one taken up is the same request sent twice, not a
// second one.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr double defaultGraceSeconds = 2.0;

    explicit QuitSignals(QObject *parent = nullptr, double graceSeconds = defaultGraceSeconds);
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    struct Watchdog;

    void drain();

    QSocketNotifier *m_notifier = nullptr;
    bool m_hangUp = false; // SIGHUP handled here
    std::unique_ptr<Watchdog> m_watchdog;
};
