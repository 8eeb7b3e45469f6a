// SPDX-License-Identifier: MIT
#include "dashboard/dashboardtoken.h"

#include "core/boundedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype tokenLength = 2 * DashboardToken::randomBytes;

int openRetrying(const char *path, int flags, mode_t mode = 0)
{
    int descriptor;
    do
        descriptor = ::open(path, flags, mode);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Reads at most capacity bytes; -1 on an error.
qsizetype readAll(int descriptor, char *buffer, qsizetype capacity)
{
    qsizetype total = 0;
    while (total < capacity) {
        const ssize_t got = ::read(descriptor, buffer + total, size_t(capacity - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

bool writeAll(int descriptor, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

// The token in the file at path, when the file is one this user alone made
// and can read. O_NOFOLLOW: a link planted in its place is never followed;
// O_NONBLOCK: a FIFO in its place does not hold the start-up.
std::optional<QByteArray> readToken(const QByteArray &path)
{
    const int descriptor = openRetrying(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status
    {};
    const bool ours = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    std::array<char, tokenLength + 2> buffer{};
    const qsizetype got = ours ? readAll(descriptor, buffer.data(), qsizetype(buffer.size())) : -1;
    ::close(descriptor);
    if (got < 0)
        return std::nullopt;
    QByteArrayView text(buffer.data(), got);
    if (text.endsWith('\n'))
        text.chop(1);
    if (!DashboardToken::isWellFormed(text))
        return std::nullopt;
    return text.toByteArray();
}

enum class Stored
{
    stored, // the token is in the file now
    taken,  // another process created the file first
    failed, // nothing could be written; the file is as it was
};

// Writes the token to a new private file beside path and puts it in place:
// linked when path did not exist (so a file another process made meanwhile
// is kept), renamed over it otherwise (a rename replaces a link itself, never
// what it points to).
Stored storeToken(const QByteArray &path, const QByteArray &token, bool exclusive)
{
    // A FIFO, a device or a socket in its place is not ours to replace.
    if (!exclusive && BoundedFile::replaceRefusal(QFile::decodeName(path)))
        return Stored::failed;
    QByteArray staging;
    int descriptor = -1;
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt) {
        staging = path + ".new-" + DashboardToken::generate().first(12);
        descriptor =
            openRetrying(staging.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST)
            return Stored::failed;
    }
    if (descriptor < 0)
        return Stored::failed;
    // The umask may only have taken bits away; owner read and write are needed.
    bool written = ::fchmod(descriptor, 0600) == 0 && writeAll(descriptor, QByteArray(token + '\n')) &&
                   ::fsync(descriptor) == 0;
    written = ::close(descriptor) == 0 && written;
    if (!written) {
        ::unlink(staging.constData());
        return Stored::failed;
    }
    Stored outcome = Stored::stored;
    if (exclusive) {
        if (::link(staging.constData(), path.constData()) != 0) {
            if (errno == EEXIST)
                outcome = Stored::taken;
            else if (::rename(staging.constData(), path.constData()) !=
                     0) // no hard links on this file system
                outcome = Stored::failed;
        }
        ::unlink(staging.constData());
        return outcome;
    }
    if (::rename(staging.constData(), path.constData()) != 0) {
        ::unlink(staging.constData());
        return Stored::failed;
    }
    return Stored::stored;
}

} // namespace

namespace DashboardToken {

QByteArray generate()
{
    std::array<quint32, randomBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), randomBytes).toHex();
}

bool isWellFormed(QByteArrayView text)
{
    if (text.size() != tokenLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QByteArray loadOrCreate(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Twice at most: when another process creates the file between our
    // look and our write, its token is the one to read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::optional<QByteArray> token = readToken(nativePath))
            return *token;
        struct stat status
        {};
        const bool missing = ::lstat(nativePath.constData(), &status) != 0 && errno == ENOENT;
        const QByteArray token = generate();
        if (storeToken(nativePath, token, missing) != Stored::taken)
            return token;
    }
    return generate();
}

std::optional<QByteArray> load(const QString &path)
{
    return readToken(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
}

bool replace(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return storeToken(QFile::encodeName(QFileInfo(path).absoluteFilePath()), generate(), false) ==
           Stored::stored;
}

bool matches(QByteArrayView presented, QByteArrayView token)
{
    if (token.isEmpty() || presented.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
    return difference == 0;
}

} // namespace DashboardToken
