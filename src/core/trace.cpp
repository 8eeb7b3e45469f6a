// SPDX-License-Identifier: MIT
#include "core/trace.h"

#include "core/format.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

// Writes timing lines to standard error, each carrying the time since the line before it.
// Trace::setUp records the start time and then sets the switch; traceMark tests the switch, takes
// its interval under the lock, and formats and writes the line after letting go. All of it works
// on one shared state, and setUp fills in the times without the lock, so it has to run before
// other threads mark.
struct TraceState
{
    std::atomic<bool> enabled{false};
    std::uint64_t t0 = 0;
    std::uint64_t lastMark = 0; // 0: no line written yet
    std::mutex lock;
};

TraceState &state()
{
    static TraceState instance;
    return instance;
}

std::uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

void writeAll(const QByteArray &bytes)
{
    // One write call per line so that lines of concurrent writers never mix.
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // A partial write goes on from where it stopped; zero or an error abandons the rest of the
    // line.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

} // namespace

void Trace::setUp(const char *environmentValue)
{
    TraceState &s = state();
    s.t0 = monotonicNanoseconds();
    s.lastMark = 0;
    // Stored last, with release order, so a thread that loads true also sees the times set above.
    s.enabled.store(environmentValue != nullptr && std::string_view(environmentValue) == "1",
                    std::memory_order_release);
}

bool Trace::enabled()
{
    return state().enabled.load(std::memory_order_acquire);
}

QString Trace::lineText(double milliseconds, std::string_view message)
{
    return QStringLiteral("[trace] d=") + Format::fixed(milliseconds, 1).rightJustified(7, u' ') +
           QStringLiteral("ms  ") + QString::fromUtf8(message.data(), qsizetype(message.size()));
}

void traceMark(std::string_view message)
{
    if (!Trace::enabled())
        return;
    TraceState &s = state();
    std::uint64_t now = 0;
    std::uint64_t base = 0;
    {
        // The clock is read under the lock, so a later holder never gets an earlier time and the
        // unsigned difference below cannot wrap.
        const std::lock_guard guard(s.lock);
        now = monotonicNanoseconds();
        base = s.lastMark != 0 ? s.lastMark : s.t0;
        s.lastMark = now;
    }
    const double milliseconds = double(now - base) / 1e6;
    writeAll((Trace::lineText(milliseconds, message) + u'\n').toUtf8());
}

void traceMark(QStringView message)
{
    if (!Trace::enabled())
        return;
    const QByteArray utf8 = message.toUtf8();
    traceMark(std::string_view(utf8.constData(), size_t(utf8.size())));
}
