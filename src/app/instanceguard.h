// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

enum class InstanceGuardResult
{
    proceed,        // no other copy runs; the pid file now names this process (or could not be written)
    alreadyRunning, // another running copy owns the pid file
};

// Whether a pid names another running copy of this program: a live process,
// not this one, whose name (/proc/PID/comm) is the program's.
bool isOtherRunningCopy(qint64 pid, qint64 self, const QString &programName = QStringLiteral("velvora"),
                        const QString &procRoot = QStringLiteral("/proc"));

// The single-instance guard: a pid file created exclusively with mode 600.
// A file naming a dead process, this process or another program is stale and
// replaced. Never fails outward: without a writable file it simply guards less.
InstanceGuardResult runInstanceGuard(const QString &pidFilePath, qint64 self,
                                     const std::function<bool(qint64 pid)> &isOtherCopy);
