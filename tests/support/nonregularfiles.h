// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>

#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// Things that are not regular files, made where a file of the program's
// belongs. The character device is the harmless 0:0 node (what overlay file
// systems use to hide a file), which root may make anywhere and an ordinary
// user only inside a user namespace: elsewhere it cannot be made, and tests
// skip that case.
namespace SpecialFiles {

enum class Kind
{
    fifo,
    directory,
    socket,
    characterDevice,
};

inline const char *name(Kind kind)
{
    switch (kind) {
    case Kind::fifo:
        return "a FIFO";
    case Kind::directory:
        return "a directory";
    case Kind::socket:
        return "a socket";
    case Kind::characterDevice:
        return "a character device";
    }
    return "?";
}

// Makes one at path; false when this system does not let this user make it.
inline bool make(Kind kind, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Kind::fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case Kind::directory:
        return QDir().mkpath(path);
    case Kind::socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd); // the socket file stays
        return bound;
    }
    case Kind::characterDevice:
        return ::mknod(native.constData(), S_IFCHR | 0600, makedev(0, 0)) == 0;
    }
    return false;
}

// The kind of what is at path now (not following a link); absent for a regular file, a link or nothing.
inline std::optional<Kind> kindAt(const QString &path)
{
    struct stat status
    {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    if (S_ISFIFO(status.st_mode))
        return Kind::fifo;
    if (S_ISDIR(status.st_mode))
        return Kind::directory;
    if (S_ISSOCK(status.st_mode))
        return Kind::socket;
    if (S_ISCHR(status.st_mode))
        return Kind::characterDevice;
    return std::nullopt;
}

} // namespace SpecialFiles

Q_DECLARE_METATYPE(SpecialFiles::Kind)
