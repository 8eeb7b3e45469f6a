// SPDX-License-Identifier: MIT
#include "velvoraprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

// Runs the velvora binary as a child process and watches it from outside: through its pipes, its
// dashboard over HTTP and its entries under /proc. Construction starts the child and records its
// pid; the pipes are drained into buffers that keep growing, and the waits poll those buffers
// while the Qt event loop runs. The dashboard address comes from a notice on standard error, and
// the statistics and the status line are fetched from that address. Two free functions stand
// apart: one runs the binary to its end, the other exchanges raw bytes with a local port.
VelvoraProcess::VelvoraProcess(const QStringList &arguments, const QProcessEnvironment &environment,
                               const QStringList &launcher)
    : m_environment(environment)
{
    m_process.setProcessEnvironment(environment);
    if (launcher.isEmpty()) {
        m_process.start(QStringLiteral(VELVORA_BINARY), arguments);
    } else {
        m_process.start(launcher.first(),
                        launcher.mid(1) + QStringList{QStringLiteral(VELVORA_BINARY)} + arguments);
    }
    // The pid is kept because QProcess::processId() returns 0 once the child has ended. It stays 0
    // when the start fails, which is what started() tests. With a launcher it is the launcher's
    // pid, and the binary's own if the launcher ends in exec.
    if (m_process.waitForStarted(10000))
        m_pid = m_process.processId();
}

VelvoraProcess::~VelvoraProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void VelvoraProcess::readAvailable()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

QString VelvoraProcess::output()
{
    readAvailable();
    // Decoding the whole buffer on each call keeps a multi-byte character intact when its bytes
    // arrive in two reads.
    return QString::fromUtf8(m_out);
}

QString VelvoraProcess::errors()
{
    readAvailable();
    return QString::fromUtf8(m_err);
}

bool VelvoraProcess::waitForOutput(const QRegularExpression &pattern, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The match covers everything printed since the start, so a line that came before the call
    // ends the wait at once, even with a timeout of 0.
    while (!pattern.match(output()).hasMatch()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool VelvoraProcess::waitForError(const QRegularExpression &pattern, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!pattern.match(errors()).hasMatch()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

std::optional<QUrl> VelvoraProcess::dashboardURL(int timeoutMs)
{
    static const QRegularExpression notice(
        QStringLiteral("^velvora: dashboard at (http://127\\.0\\.0\\.1:\\d+/(?:\\?token=[0-9a-f]+)?)$"),
        QRegularExpression::MultilineOption);
    if (!waitForError(notice, timeoutMs))
        return std::nullopt;
    return QUrl(notice.match(errors()).captured(1));
}

std::optional<QUrl> VelvoraProcess::dashboardAddressWithToken(int timeoutMs)
{
    // Exactly 64 hex digits are required, so a notice without a token, which dashboardURL()
    // accepts, does not end this wait.
    static const QRegularExpression notice(
        QStringLiteral("^velvora: dashboard at (http://127\\.0\\.0\\.1:\\d+/\\?token=[0-9a-f]{64})$"),
        QRegularExpression::MultilineOption);
    if (!waitForError(notice, timeoutMs))
        return std::nullopt;
    return QUrl(notice.match(errors()).captured(1));
}

QString VelvoraProcess::dashboardTokenFile() const
{
    const QString configHome = m_environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is ignored: "conf" with HOME=/tmp/h gives
    // /tmp/h/.config/Velvora/dashboard-token. Both values come from the child's environment, not
    // from the test's own.
    return (configHome.startsWith(u'/')
                ? configHome
                : m_environment.value(QStringLiteral("HOME")) + QStringLiteral("/.config")) +
           QStringLiteral("/Velvora/dashboard-token");
}

QByteArray VelvoraProcess::dashboardSecret() const
{
    QFile file(dashboardTokenFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

std::optional<QJsonObject> VelvoraProcess::stats(int timeoutMs)
{
    const auto base = dashboardURL(timeoutMs);
    if (!base)
        return std::nullopt;
    QNetworkAccessManager manager;
    // Resolving an absolute path drops the query of the base address, so a launch token in the
    // notice is not sent along; the header carries the secret instead.
    QNetworkRequest request(base->resolved(QUrl(QStringLiteral("/api/stats"))));
    request.setRawHeader("Authorization", "Bearer " + dashboardSecret());
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The reply may have finished before the spy was connected, hence the first check. The extra
    // second lets the transfer timeout end the request before this wait gives up.
    if (!reply->isFinished() && !finished.wait(timeoutMs + 1000))
        return std::nullopt;
    reply->deleteLater();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (reply->error() != QNetworkReply::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString VelvoraProcess::statusText()
{
    const auto document = stats();
    if (!document)
        return {};
    const QString text = document->value(QLatin1StringView("live"))
                             .toObject()
                             .value(QLatin1StringView("statusText"))
                             .toString();
    // Drops only repeats in a row: polls that read A, A, B, A leave A, B, A in the list.
    if (!text.isEmpty() && (m_statuses.isEmpty() || m_statuses.last() != text))
        m_statuses.append(text);
    return text;
}

bool VelvoraProcess::waitForStatus(const QRegularExpression &pattern, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!pattern.match(statusText()).hasMatch()) {
        // A child that has ended cannot change its status any more, so the wait stops early. One
        // poll may itself last several seconds in stats(), so the return can come later than
        // timeoutMs.
        if (deadline.hasExpired() || !running())
            return false;
        QTest::qWait(200);
    }
    return true;
}

int VelvoraProcess::descriptorCount() const
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(m_pid));
    if (!running() || !descriptors.exists())
        return -1;
    // Descriptors of sockets and pipes are links to names that do not exist as files; QDir lists
    // such broken links only with the System filter.
    return int(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

QStringList VelvoraProcess::descriptors() const
{
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(m_pid));
    QStringList targets;
    // Qt makes the link target absolute, so "socket:[9]" comes back with the folder in front; the
    // last section restores it. A regular file is reduced to its name.
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        targets.append(QFileInfo(folder.filePath(name)).symLinkTarget().section(u'/', -1));
    return targets;
}

int VelvoraProcess::connectionsOn(quint16 port) const
{
    QSet<QString> sockets;
    for (const QString &target : descriptors()) {
        if (target.startsWith(u"socket:["))
            sockets.insert(target.mid(8).chopped(1));
    }
    QFile table(QStringLiteral("/proc/%1/net/tcp").arg(m_pid));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    // "sl local_address rem_address st ... inode": addresses as HEX:PORT, state 0A is listening.
    const QString localPort = u':' + QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(u' ');
        // The table lists the sockets of the whole network namespace, so the inode in field 9 must
        // be among the child's own. Port 8080 is looked up as ":1F90". The header line fails the
        // port test and the empty last line the size test.
        if (fields.size() > 9 && fields[1].endsWith(localPort) && fields[3] != u"0A" &&
            sockets.contains(fields[9]))
            ++count;
    }
    return count;
}

qint64 VelvoraProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
    if (!running() || !status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression resident(QStringLiteral("^VmRSS:\\s+(\\d+) kB$"),
                                             QRegularExpression::MultilineOption);
    const auto match = resident.match(QString::fromUtf8(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void VelvoraProcess::terminate()
{
    m_process.terminate();
}

void VelvoraProcess::kill()
{
    // Pid 0 would signal the test's own process group, and the pid of an ended child may belong to
    // another process by now.
    if (m_pid > 0 && running())
        ::kill(pid_t(m_pid), SIGKILL);
}

int VelvoraProcess::finish(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            return -2;
        QTest::qWait(20);
    }
    // Collects what was printed last, so output() and errors() are complete after the end.
    readAvailable();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

VelvoraRun runVelvora(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELVORA_BINARY), arguments);
    VelvoraRun run;
    // Spins the event loop, so that a simulated proxy in the test keeps answering meanwhile.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

QByteArray exchangeRaw(quint16 port, const QByteArray &head)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return "(no connection)";
    socket.write(head);
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(10);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    // At the deadline the bytes received so far are dropped in favour of the marker.
    return deadline.hasExpired() ? QByteArray("(still open)") : answer;
}
