// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <optional>

enum class InstanceGuardResult
{
    proceed,        // no other copy runs; the pid file now names this process (or could not be written)
    alreadyRunning, // another running copy owns the pid file
};

// Whether a pid names another running copy of this program: a live process,
// not this one, whose name (/proc/PID/comm) is the program's.
bool isOtherRunningCopy(qint64 pid, qint64 self, const QString &programName = QStringLiteral("velvora"),
                        const QString &procRoot = QStringLiteral("/proc"));

// Why the pid file cannot serve: something other than a regular file (or a
// link) stands in its place, "the pid file PATH is not a regular file (a
// FIFO); left as it is, so nothing keeps a second copy of Velvora from
// starting". Absent when it can.
std::optional<QString> pidFileProblem(const QString &pidFilePath);

// The single-instance guard: a pid file created exclusively with mode 600.
// A file naming a dead process, this process or another program is stale and
// replaced. Never fails outward: without a writable file it simply guards
// less, and with something else than a regular file in its place (see
// pidFileProblem) not at all, leaving that thing as it is.
InstanceGuardResult runInstanceGuard(const QString &pidFilePath, qint64 self,
                                     const std::function<bool(qint64 pid)> &isOtherCopy);
