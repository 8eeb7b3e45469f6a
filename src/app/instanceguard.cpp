// SPDX-License-Identifier: MIT
#include "app/instanceguard.h"

#include "core/boundedfile.h"
#include "platform/atomicfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>

namespace {

std::optional<qint64> readPid(const QString &path)
{
    // Never waits on a FIFO or a device in its place.
    const std::optional<QByteArray> contents = BoundedFile::contents(path, 4096);
    if (!contents)
        return std::nullopt;
    bool isNumber = false;
    const qint64 pid = QString::fromUtf8(contents->first(std::min<qsizetype>(contents->size(), 64)))
                           .trimmed()
                           .toLongLong(&isNumber);
    return isNumber ? std::optional<qint64>(pid) : std::nullopt;
}

QByteArray pidText(qint64 pid)
{
    return QByteArray::number(pid) + '\n';
}

// Exclusive creation with owner-only permissions; true when this call created the file.
bool createExclusively(const QString &path, qint64 self, int &error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const QByteArray text = pidText(self);
    const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    ::close(fd);
    error = written == text.size() ? 0 : EIO;
    return true;
}

void replaceAtomically(const QString &path, qint64 self)
{
    AtomicFile::write(path, pidText(self), 0600);
}

} // namespace

bool isOtherRunningCopy(qint64 pid, qint64 self, const QString &programName, const QString &procRoot)
{
    if (pid < 1 || pid > std::numeric_limits<qint32>::max() || pid == self)
        return false;
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile comm(procRoot + u'/' + QString::number(pid) + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(comm.readAll()).trimmed() == programName;
}

std::optional<QString> pidFileProblem(const QString &pidFilePath)
{
    const std::optional<QString> refusal = BoundedFile::replaceRefusal(pidFilePath);
    if (!refusal)
        return std::nullopt;
    return QStringLiteral("the pid file ") + pidFilePath + QStringLiteral(" is ") + *refusal +
           QStringLiteral(", so nothing keeps a second copy of Velvora from starting");
}

InstanceGuardResult runInstanceGuard(const QString &pidFilePath, qint64 self,
                                     const std::function<bool(qint64 pid)> &isOtherCopy)
{
    // What is not a regular file was not left by a copy of Velvora: it is
    // neither removed nor replaced, and the guard stands down.
    if (pidFileProblem(pidFilePath))
        return InstanceGuardResult::proceed;
    const auto namesOtherCopy = [&] {
        const auto pid = readPid(pidFilePath);
        return pid && isOtherCopy(*pid);
    };
    if (namesOtherCopy())
        return InstanceGuardResult::alreadyRunning;

    QDir().mkpath(QFileInfo(pidFilePath).absolutePath());
    int error = 0;
    bool created = createExclusively(pidFilePath, self, error);
    if (!created && error == EEXIST) {
        // Another copy may have written it between our read and our create.
        if (namesOtherCopy())
            return InstanceGuardResult::alreadyRunning;
        QFile::remove(pidFilePath);
        created = createExclusively(pidFilePath, self, error);
    } else if (!created) {
        replaceAtomically(pidFilePath, self);
    }
    QFile::setPermissions(pidFilePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A file we created but could not fill (a full disk) guards nothing; it
    // must not make this copy believe another one runs.
    if (!created || error != 0)
        return InstanceGuardResult::proceed;

    // Two copies starting together may both have removed a stale file; the
    // one whose pid does not stay in the file gives way.
    QElapsedTimer waited;
    waited.start();
    while (readPid(pidFilePath) != self) {
        if (waited.elapsed() >= 300)
            return InstanceGuardResult::alreadyRunning;
        QThread::msleep(50);
    }
    return InstanceGuardResult::proceed;
}
