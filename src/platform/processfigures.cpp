// SPDX-License-Identifier: MIT
#include "platform/processfigures.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::optional<QByteArray> readProcFile(const char *path)
{
    // /proc files report a size of 0, so they are read to their end, not by size.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Entries of /proc/self/fd, less the descriptor that lists them.
std::optional<double> openDescriptors()
{
    DIR *directory = ::opendir("/proc/self/fd");
    if (!directory)
        return std::nullopt;
    const int own = ::dirfd(directory);
    double count = 0;
    while (const dirent *entry = ::readdir(directory)) {
        bool isNumber = false;
        const int fd = QByteArray(entry->d_name).toInt(&isNumber);
        if (isNumber && fd != own)
            ++count;
    }
    ::closedir(directory);
    return count;
}

// Boot time from /proc/stat plus the process's start in clock ticks after boot.
std::optional<double> startTime()
{
    const std::optional<QByteArray> stat = readProcFile("/proc/self/stat");
    const std::optional<QByteArray> system = readProcFile("/proc/stat");
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!stat || !system || ticksPerSecond <= 0)
        return std::nullopt;
    // The command name in parentheses may hold spaces; fields are counted after it.
    const qsizetype nameEnd = stat->lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QByteArrayList fields = stat->sliced(nameEnd + 1).simplified().split(' ');
    // Field 22 of the whole line (starttime) is the 20th after the name.
    constexpr qsizetype startField = 19;
    if (fields.size() <= startField)
        return std::nullopt;
    bool ticksOk = false;
    const double ticks = fields[startField].toDouble(&ticksOk);
    for (const QByteArray &line : system->split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool bootOk = false;
        const double boot = line.sliced(6).trimmed().toDouble(&bootOk);
        if (ticksOk && bootOk)
            return boot + ticks / double(ticksPerSecond);
    }
    return std::nullopt;
}

} // namespace

ProcessFigures readProcessFigures()
{
    ProcessFigures figures;
    if (const std::optional<QByteArray> statm = readProcFile("/proc/self/statm")) {
        const QByteArrayList pages = statm->simplified().split(' ');
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        bool virtualOk = false;
        bool residentOk = false;
        if (pages.size() >= 2 && pageSize > 0) {
            const double virtualPages = pages[0].toDouble(&virtualOk);
            const double residentPages = pages[1].toDouble(&residentOk);
            if (virtualOk)
                figures.virtualMemoryBytes = virtualPages * double(pageSize);
            if (residentOk)
                figures.residentMemoryBytes = residentPages * double(pageSize);
        }
    }
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        figures.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                             double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    figures.openFds = openDescriptors();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figures.maxFds = double(limit.rlim_cur);
    figures.startTimeSeconds = startTime();
    return figures;
}
