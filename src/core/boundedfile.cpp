// SPDX-License-Identifier: MIT
#include "core/boundedfile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Between two looks at the cancel flag.
constexpr qsizetype readStep = 1 << 20;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ENOTDIR counts as missing too: when a folder in the path is really a file, nothing of the wanted
// name can exist below it. Other errors, such as a denied permission, mean unreadable.
BoundedFile::Refusal refusalOf(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return {BoundedFile::Problem::missing, systemError(error)};
    return {BoundedFile::Problem::unreadable, systemError(error)};
}

BoundedFile::Refusal tooLarge(qint64 maxBytes)
{
    return {BoundedFile::Problem::tooLarge, QStringLiteral("larger than ") + BoundedFile::sizeText(maxBytes)};
}

// Closes the file on every way out of read() once it is open. Copying is barred because two owners
// would close the same number twice, perhaps after it was given to another file.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

namespace BoundedFile {

Result read(const QString &path, qint64 maxBytes, const std::atomic<bool> *cancel)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at before opening: opening some devices does something by itself.
    struct stat status
    {};
    if (::stat(name.constData(), &status) != 0)
        return refusalOf(errno);
    if (!S_ISREG(status.st_mode))
        return Refusal{Problem::notRegular, notRegularText(status.st_mode)};
    if (status.st_size > maxBytes)
        return tooLarge(maxBytes);

    // Without blocking: whatever was swapped in since the look is checked again below.
    int fd = -1;
    // O_NONBLOCK lets a read-only open of a FIFO return at once instead of waiting for a writer,
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the file from programs executed later. An open interrupted by a signal is tried again.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refusalOf(errno);
    const Descriptor descriptor(fd);
    // Asks the open file itself, not the name, so the answer holds for what is read from here on.
    if (::fstat(fd, &status) != 0)
        return refusalOf(errno);
    if (!S_ISREG(status.st_mode))
        return Refusal{Problem::notRegular, notRegularText(status.st_mode)};
    if (status.st_size > maxBytes)
        return tooLarge(maxBytes);

    // One byte over the size seen tells a file that grew meanwhile; the
    // buffer grows only then, and never past one byte over the bound.
    QByteArray data(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return Refusal{Problem::cancelled, QStringLiteral("cancelled")};
        // For a size of 100 the buffer is 101: an unchanged file fills 100, the next read returns
        // 0 and the loop ends. A full buffer means growth, and it goes on with 101 * 2 + 4096 =
        // 4298 bytes or maxBytes + 1, whichever is less.
        if (filled == data.size()) {
            if (filled > maxBytes)
                return tooLarge(maxBytes);
            data.resize(qsizetype(std::min<qint64>(maxBytes + 1, qint64(filled) * 2 + 4096)));
        }
        // Capped so that a large file is read in pieces, with the cancel flag looked at before
        // each.
        const qsizetype room = std::min(data.size() - filled, readStep);
        const ssize_t got = ::read(fd, data.data() + filled, size_t(room));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refusalOf(errno);
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxBytes)
        return tooLarge(maxBytes);
    data.truncate(filled);
    return data;
}

std::optional<QByteArray> contents(const QString &path, qint64 maxBytes)
{
    Result result = read(path, maxBytes);
    if (QByteArray *data = std::get_if<QByteArray>(&result))
        return std::move(*data);
    return std::nullopt;
}

std::optional<QString> replaceRefusal(const QString &path)
{
    struct stat status
    {};
    // lstat() does not follow a link, so a link to a directory or a device counts as a link and
    // may be replaced.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt; // nothing there, or the writer will meet the same error and say so
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
        return std::nullopt;
    return notRegularText(status.st_mode) + QStringLiteral("; left as it is");
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    return QStringLiteral("a special file");
}

QString notRegularText(mode_t mode)
{
    return QStringLiteral("not a regular file (") + kindOf(mode) + u')';
}

// Only whole multiples get the larger unit, so nothing is rounded: 32'000'000 gives "32 MB",
// 1'500'000 gives "1500 KB" and 1'048'576 gives "1048576 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= 1'000'000 && bytes % 1'000'000 == 0)
        return QString::number(bytes / 1'000'000) + QStringLiteral(" MB");
    if (bytes >= 1000 && bytes % 1000 == 0)
        return QString::number(bytes / 1000) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace BoundedFile
