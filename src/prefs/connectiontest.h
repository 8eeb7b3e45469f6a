// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class Clock;
class HttpSession;
struct HttpReply;

// One small spend-log request with staged values, to tell the user whether the
// proxy answers and accepts the key. It runs on a session of its own, so it
// never waits behind (or disturbs) the live source's polls, and its failures
// change nothing but the text it reports.
class ConnectionTest : public QObject
{
    Q_OBJECT

public:
    static constexpr double timeoutSeconds = 8;

    explicit ConnectionTest(const Clock &clock, QObject *parent = nullptr);
    ~ConnectionTest() override;

    bool probing() const { return m_probing; }

    // Sends the request for the last hour's newest row and returns the status to
    // show meanwhile; finished() follows with the outcome. baseURL is a
    // validated, non-empty base URL. Absent when a test is already running.
    std::optional<QString> start(const QString &baseURL, const QString &key);

signals:
    // connected: the proxy answered and accepted the key.
    void finished(const QString &status, bool connected);

private:
    void send(const QUrl &url, const QString &baseURL, const QString &key);

    const Clock &m_clock;
    bool m_probing = false;
    QSet<QString> m_legacyRouteProxies;    // base URLs without /spend/logs/v2
    HttpSession *m_probeSession = nullptr; // created on first use
};

namespace Probe {

// The spend-log request for one row of the hour before now, on the route the
// live source asks first or on the older one; absent when the base URL does
// not make a request URL.
std::optional<QUrl> requestURL(const QString &baseURL, Instant now, bool legacyRoute = false);
// What the user reads about one answer.
QString resultText(const HttpReply &reply);
// Whether the answer says the proxy is reachable and took the key.
bool connected(const HttpReply &reply);
// Says which kind of key was refused without showing any of it.
QString maskedKeyHint();

} // namespace Probe
