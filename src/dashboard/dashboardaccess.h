// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <sys/types.h>

class Clock;

// Who may read the dashboard. Three credentials open it:
// - the long-lived secret of the token file (DashboardToken), presented as
//   "Authorization: Bearer" by scripts and scrapers; it never goes into an
//   address, so no browser and no other user's /proc/PID/cmdline ever holds it;
// - a launch token, made for one opening of the page and handed to the
//   browser in its address ("/?token=..."): the first GET of the page that
//   presents it uses it up, and only within launchLifetime seconds of its making;
// - a session, which that GET starts: a random name the browser keeps in a
//   cookie (HttpOnly, SameSite=Strict, Path=/) and sends with every request
//   of the page, valid while this object lives and the secret stays the same.
// The token file is looked at again before every request: a new secret put
// there by another process (velvora --rotate-dashboard-token) counts at once
// and ends every session and unused launch token.
//
// Every member may be called from any thread.
class DashboardAccess
{
public:
    static constexpr double launchLifetime = 60; // seconds
    static constexpr int maxLaunchTokens = 16;   // unused ones kept; the oldest goes first
    static constexpr int maxSessions = 64;       // the one used least recently goes first

    // secretFile: where the secret is kept, read when it is there and made
    // (mode 600) when not, as DashboardToken::loadOrCreate does. Empty: a
    // secret of this object alone, in memory. clock must outlive this object.
    DashboardAccess(const Clock &clock, const QString &secretFile);

    // A new launch token (64 hex digits).
    QByteArray mintLaunchToken();

    struct Admission
    {
        DashboardCredential credential = DashboardCredential::none;
        QByteArray setCookie; // the session cookie to give the browser; empty when none starts
    };
    // What the request presents, judged for a server on port. A launch token
    // counts only when mayUseLaunchToken (a GET of the page): it is then used
    // up whatever comes of it, and a session starts when it was still good.
    // Otherwise the secret, then a session cookie.
    Admission admit(const HttpRequest &request, quint16 port, bool mayUseLaunchToken);

    // The name of the session cookie of the server on port: a browser sends
    // the cookies of 127.0.0.1 to every port, and two dashboards (two users'
    // settings) must not take each other's.
    static QByteArray cookieName(quint16 port);

    // The secret in force now, after a look at the token file.
    QByteArray secret();

private:
    struct Launch
    {
        QByteArray token;
        double expires; // monotonic seconds
    };
    struct Session
    {
        QByteArray name;
        double lastUsed; // monotonic seconds
    };
    struct FileStamp
    {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;  // nanoseconds
        bool operator==(const FileStamp &) const = default;
    };

    // With m_mutex held.
    void followSecretFile();
    FileStamp stampOfSecretFile() const;
    void dropExpiredLaunches(double now);
    bool useLaunchToken(QByteArrayView token, double now);
    QByteArray startSession(double now);
    bool isSession(QByteArrayView name, double now);

    const Clock &m_clock;
    const QString m_secretFile;
    QMutex m_mutex;
    QByteArray m_secret;
    FileStamp m_stamp;
    QList<Launch> m_launches;
    QList<Session> m_sessions;
};
