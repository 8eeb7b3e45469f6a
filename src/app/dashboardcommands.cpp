// SPDX-License-Identifier: MIT
#include "app/dashboardcommands.h"

#include "app/instanceguard.h"
#include "core/config.h"
#include "dashboard/dashboardserver.h"
#include "dashboard/dashboardtoken.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include <array>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The pid in the pid file, read as the instance guard would but never
// blocking on whatever may stand in its place (a FIFO, a device).
std::optional<qint64> pidInFile(const QString &path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    const auto closer = qScopeGuard([descriptor] { ::close(descriptor); });
    struct stat status
    {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::array<char, 32> buffer{};
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got <= 0)
        return std::nullopt;
    bool isNumber = false;
    const qint64 pid = QByteArray(buffer.data(), got).trimmed().toLongLong(&isNumber);
    return isNumber ? std::optional<qint64>(pid) : std::nullopt;
}

// Waits until the descriptor is ready for events; false at the deadline or on an error.
bool waitFor(int descriptor, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd entry{descriptor, events, 0};
        const int ready = ::poll(&entry, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (entry.revents & (events | POLLHUP)) != 0;
    }
}

// Everything the server at 127.0.0.1:port answers to request before it closes; absent on a failure.
std::optional<QByteArray> exchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    const auto closer = qScopeGuard([descriptor] { ::close(descriptor); });
    const QDeadlineTimer deadline(timeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(descriptor, POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t put =
            ::send(descriptor, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN && waitFor(descriptor, POLLOUT, deadline))
            continue;
        if (put <= 0)
            return std::nullopt;
        sent += put;
    }
    constexpr qsizetype maxAnswer = 65536;
    QByteArray answer;
    std::array<char, 4096> chunk{};
    for (;;) {
        if (!waitFor(descriptor, POLLIN, deadline))
            return std::nullopt;
        const ssize_t got = ::recv(descriptor, chunk.data(), chunk.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return answer;
        answer.append(chunk.data(), got);
        if (answer.size() > maxAnswer)
            return std::nullopt;
    }
}

} // namespace

namespace DashboardCommands {

int printLaunchAddress(const Config &config, FILE *out, FILE *err)
{
    const QString pidFile = config.pidFilePath();
    const std::optional<qint64> pid = pidInFile(pidFile);
    if (!pid || !isOtherRunningCopy(*pid, ::getpid())) {
        print(err, QStringLiteral("velvora --dashboard-url: Velvora is not running (no running copy is named "
                                  "in %1); start it first, for example with: velvora --headless\n")
                       .arg(pidFile));
        return 1;
    }
    const QString tokenFile = config.dashboardTokenPath();
    const std::optional<QByteArray> secret = DashboardToken::load(tokenFile);
    if (!secret) {
        print(err, QStringLiteral("velvora --dashboard-url: the dashboard's token file %1 is missing or not "
                                  "private to you; start Velvora again to make a new one\n")
                       .arg(tokenFile));
        return 1;
    }
    for (const quint16 port : loopbackListeners(*pid)) {
        if (const std::optional<QByteArray> address = requestLaunchAddress(port, *secret, 5000)) {
            print(out, QString::fromLatin1(*address) + u'\n');
            return 0;
        }
    }
    print(err,
          QStringLiteral("velvora --dashboard-url: the running Velvora (pid %1) serves no dashboard that "
                         "takes the token in %2\n")
              .arg(*pid)
              .arg(tokenFile));
    return 1;
}

int rotateToken(const Config &config, FILE *out, FILE *err)
{
    const QString tokenFile = config.dashboardTokenPath();
    if (!DashboardToken::replace(tokenFile)) {
        print(err, QStringLiteral("velvora --rotate-dashboard-token: could not write a new token to %1\n")
                       .arg(tokenFile));
        return 1;
    }
    print(out,
          QStringLiteral("velvora: a new dashboard token is in %1. A running Velvora takes it at its next "
                         "request: open dashboard pages end (open them again), and scrapers must read "
                         "the file again.\n")
              .arg(tokenFile));
    return 0;
}

QList<quint16> loopbackListeners(qint64 pid, const QString &procRoot)
{
    const QString process = procRoot + u'/' + QString::number(pid);
    QSet<QByteArray> sockets;
    const QDir descriptors(process + QStringLiteral("/fd"));
    for (const QString &name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        std::array<char, 64> target{};
        const ssize_t length = ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(),
                                          target.data(), target.size() - 1);
        const QByteArrayView link(target.data(), qMax<ssize_t>(length, 0));
        if (link.startsWith("socket:[") && link.endsWith(']'))
            sockets.insert(link.sliced(8).chopped(1).toByteArray());
    }
    // "sl local_address rem_address st ... inode": the address and port in
    // hex, the address as the kernel holds it in memory; state 0A is listening.
    QFile table(process + QStringLiteral("/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QList<quint16> ports;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields[3] != "0A" || !sockets.contains(fields[9]))
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        bool addressRead = false;
        bool portRead = false;
        const quint32 raw = local.value(0).toUInt(&addressRead, 16);
        const quint16 port = quint16(local.value(1).toUInt(&portRead, 16));
        if (addressRead && portRead && ntohl(raw) == INADDR_LOOPBACK && !ports.contains(port))
            ports.append(port);
    }
    if (const qsizetype preferred = ports.indexOf(DashboardServer::preferredPort); preferred > 0)
        ports.move(preferred, 0);
    return ports;
}

std::optional<QByteArray> requestLaunchAddress(quint16 port, const QByteArray &secret, int timeoutMs)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const std::optional<QByteArray> answer =
        exchange(port,
                 "POST /api/launch HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + secret +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                 timeoutMs);
    if (!answer || !answer->startsWith("HTTP/1.1 200 "))
        return std::nullopt;
    const qsizetype headEnd = answer->indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QByteArray address = answer->sliced(headEnd + 4).trimmed();
    const QByteArray expected = "http://" + host + "/?token=";
    if (!address.startsWith(expected) || address.contains('\n'))
        return std::nullopt;
    return address;
}

} // namespace DashboardCommands
