// SPDX-License-Identifier: MIT
#include "platform/quitsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A signal handler may only write to descriptors: one for the main thread's
// notifier, one for the watchdog. File-scope because a handler cannot carry
// a context.
int signalPipe[2] = {-1, -1};
int watchPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
    written = ::write(watchPipe[1], &byte, 1);
    errno = savedErrno;
}

// The signal's own action: the process ends as if no handler had been set.
[[noreturn]] void endBySignal(int signalNumber)
{
    ::signal(signalNumber, SIG_DFL);
    ::kill(::getpid(), signalNumber);
    ::_exit(128 + signalNumber); // not reached
}

constexpr unsigned char stopWatching = 0;

// Closing the terminal hangs up as the user's quit: SIGHUP is one, unless the
// program was started to outlive its terminal (nohup), which leaves it ignored.
bool hangUpIgnored()
{
    struct sigaction current = {};
    return ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

struct QuitSignals::Watchdog
{
    explicit Watchdog(double graceSeconds) : grace(std::chrono::duration<double>(graceSeconds))
    {
        thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        [[maybe_unused]] const ssize_t written = ::write(watchPipe[1], &stopWatching, 1);
        thread.join();
    }

    // Told by the main thread that it has taken up a signal.
    void acknowledge()
    {
        {
            std::lock_guard lock(mutex);
            if (!firstAcknowledged)
                firstAcknowledged = Clock::now();
        }
        wake.notify_all();
    }

    bool quitJustBegan()
    {
        std::lock_guard lock(mutex);
        return firstAcknowledged && Clock::now() - *firstAcknowledged < echoWindow;
    }

    void run()
    {
        pollfd watched{watchPipe[0], POLLIN, 0};
        for (;;) {
            unsigned char signalNumber = 0;
            if (::poll(&watched, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (::read(watchPipe[0], &signalNumber, 1) != 1)
                continue;
            if (signalNumber == stopWatching)
                return;
            std::unique_lock lock(mutex);
            if (firstAcknowledged) {
                // One request can come twice at once: `timeout`, and a kill
                // of a process group, signal the process and its group.
                if (Clock::now() - *firstAcknowledged < echoWindow)
                    continue;
                // A second signal while quitting: the user means it.
                endBySignal(signalNumber);
            }
            // The main thread may take it up before this thread even reads it.
            if (!wake.wait_for(lock, grace, [this] { return firstAcknowledged.has_value(); }))
                endBySignal(signalNumber);
        }
    }

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds echoWindow{1000};
    const std::chrono::duration<double> grace;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Clock::time_point> firstAcknowledged; // when quitting began
    std::thread thread;
};

QuitSignals::QuitSignals(QObject *parent, double graceSeconds) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    if (::pipe2(watchPipe, O_CLOEXEC) != 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    m_watchdog = std::make_unique<Watchdog>(graceSeconds);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    m_hangUp = !hangUpIgnored();
    if (m_hangUp)
        ::sigaction(SIGHUP, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The echo of the signal that ended the run may still be on its way;
    // it must not turn a finished quit into death by that signal.
    const auto lateAction = m_watchdog->quitJustBegan() ? SIG_IGN : SIG_DFL;
    ::signal(SIGINT, lateAction);
    ::signal(SIGTERM, lateAction);
    if (m_hangUp)
        ::signal(SIGHUP, lateAction);
    m_watchdog.reset();
    delete m_notifier;
    for (int *pipe : {signalPipe, watchPipe}) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        pipe[0] = pipe[1] = -1;
    }
}

void QuitSignals::drain()
{
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        m_watchdog->acknowledge();
        emit quitRequested(byte);
    }
}
