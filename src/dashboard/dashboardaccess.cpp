// SPDX-License-Identifier: MIT
#include "dashboard/dashboardaccess.h"

#include "dashboard/dashboardtoken.h"
#include "platform/clock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

// Decides which credential a request carries, and issues launch tokens and sessions. The public
// calls that touch this state take m_mutex, then compare the secret file's stamp with the last one
// seen, so a changed secret empties both lists before anything is judged. In admit, a good launch
// token leaves m_launches and a new entry in m_sessions takes its place, whose name goes out as a
// cookie for later requests to match. The private helpers lock nothing themselves. Without a file
// path the secret stays in memory and no file is looked at.
DashboardAccess::DashboardAccess(const Clock &clock, const QString &secretFile)
    : m_clock(clock),
      m_secretFile(secretFile.isEmpty() ? QString() : QFileInfo(secretFile).absoluteFilePath())
{
    if (m_secretFile.isEmpty()) {
        m_secret = DashboardToken::generate();
        return;
    }
    m_secret = DashboardToken::loadOrCreate(m_secretFile);
    m_stamp = stampOfSecretFile();
}

QByteArray DashboardAccess::mintLaunchToken()
{
    QMutexLocker lock(&m_mutex);
    followSecretFile();
    const double now = m_clock.uptime();
    // Expired tokens go first, so one still good is pushed out only when sixteen good ones are
    // waiting.
    dropExpiredLaunches(now);
    if (m_launches.size() >= maxLaunchTokens)
        m_launches.removeFirst();
    const QByteArray token = DashboardToken::generate();
    m_launches.append({token, now + launchLifetime});
    return token;
}

DashboardAccess::Admission DashboardAccess::admit(const HttpRequest &request, quint16 port,
                                                  bool mayUseLaunchToken)
{
    QMutexLocker lock(&m_mutex);
    followSecretFile();
    const double now = m_clock.uptime();
    if (mayUseLaunchToken) {
        if (const std::optional<QByteArray> launch = queryToken(request.target);
            launch && useLaunchToken(*launch, now)) {
            return {DashboardCredential::launch,
                    cookieName(port) + '=' + startSession(now) + "; HttpOnly; SameSite=Strict; Path=/"};
        }
    }
    // A launch token that is missing, expired or already used does not end the check: the request
    // can still pass by the secret or a cookie.
    if (const std::optional<QByteArrayView> bearer = bearerToken(request.authorization);
        bearer && DashboardToken::matches(*bearer, m_secret))
        return {DashboardCredential::secret, {}};
    for (const QByteArray &name : cookieValues(request.cookie, cookieName(port))) {
        if (isSession(name, now))
            return {DashboardCredential::session, {}};
    }
    return {};
}

QByteArray DashboardAccess::cookieName(quint16 port)
{
    return "velvora_session_" + QByteArray::number(port);
}

QByteArray DashboardAccess::secret()
{
    QMutexLocker lock(&m_mutex);
    followSecretFile();
    return m_secret;
}

void DashboardAccess::followSecretFile()
{
    if (m_secretFile.isEmpty())
        return;
    const FileStamp stamp = stampOfSecretFile();
    if (stamp == m_stamp)
        return;
    // The same rules as at start: a file that is gone, or that is not one
    // this user alone can read, is replaced by a new secret.
    const QByteArray secret = DashboardToken::loadOrCreate(m_secretFile);
    // Taken again after the load, which may itself have replaced the file; keeping the stamp from
    // before would cause another load on the next call.
    m_stamp = stampOfSecretFile();
    // A file rewritten with the same secret only moves the stamp; sessions and launch tokens live
    // on.
    if (secret == m_secret)
        return;
    m_secret = secret;
    m_launches.clear();
    m_sessions.clear();
}

DashboardAccess::FileStamp DashboardAccess::stampOfSecretFile() const
{
    struct stat status
    {};
    // Describes a link itself, not its target. On failure the stamp keeps present false, which
    // differs from that of any file found, so a file that disappears is noticed.
    if (::lstat(QFile::encodeName(m_secretFile).constData(), &status) != 0)
        return {};
    const auto nanoseconds = [](const timespec &time) {
        return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return {true,
            status.st_dev,
            status.st_ino,
            status.st_size,
            nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
}

void DashboardAccess::dropExpiredLaunches(double now)
{
    // The limit itself is too late: a token made at 100 is still good at 159.9 and gone at 160.
    m_launches.removeIf([now](const Launch &launch) { return launch.expires <= now; });
}

bool DashboardAccess::useLaunchToken(QByteArrayView token, double now)
{
    dropExpiredLaunches(now);
    // Every one is compared, in a time that does not depend on which matches.
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_launches.size(); ++i) {
        if (DashboardToken::matches(token, m_launches.at(i).token))
            found = i;
    }
    if (found < 0)
        return false;
    m_launches.removeAt(found);
    return true;
}

QByteArray DashboardAccess::startSession(double now)
{
    if (m_sessions.size() >= maxSessions) {
        const auto leastRecent =
            std::min_element(m_sessions.cbegin(), m_sessions.cend(),
                             [](const Session &a, const Session &b) { return a.lastUsed < b.lastUsed; });
        m_sessions.erase(leastRecent);
    }
    const QByteArray name = DashboardToken::generate();
    m_sessions.append({name, now});
    return name;
}

bool DashboardAccess::isSession(QByteArrayView name, double now)
{
    Session *found = nullptr;
    for (Session &session : m_sessions) {
        if (DashboardToken::matches(name, session.name))
            found = &session;
    }
    if (!found)
        return false;
    // Keeps a session in use away from the eviction in startSession, which removes the smallest
    // lastUsed.
    found->lastUsed = now;
    return true;
}
