// SPDX-License-Identifier: MIT
#include "prefs/connectiontest.h"

#include "live/proxyapi.h"

#include "platform/clock.h"
#include "platform/httpsession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

// Builds a one-row spend-log request, sends it and turns the reply into a sentence for the user.
// start() turns down a second test while m_probing is set; send() issues the request, and its
// callback either asks again on the legacy route or clears m_probing and emits finished(). Base
// URLs found to lack the newer route are remembered in the object, so a later test of the same URL
// starts on the legacy one.
qsizetype dataRowCount(const QByteArray &body)
{
    // A body that is not JSON parses to a null document, so it counts as 0 rows, like an object
    // without a "data" array.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return 0;
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    return data.isArray() ? data.toArray().size() : 0;
}

} // namespace

namespace Probe {

std::optional<QUrl> requestURL(const QString &baseURL, Instant now, bool legacyRoute)
{
    return ProxyApi::spendLogsURL(baseURL, now - 3600, now, 1, 1,
                                  legacyRoute ? ProxyApi::SpendLogsRoute::legacy
                                              : ProxyApi::SpendLogsRoute::v2);
}

QString maskedKeyHint()
{
    return QStringLiteral("sk-***");
}

QString resultText(const HttpReply &reply)
{
    // Without a completed exchange the status means nothing, so this comes before any look at it.
    if (reply.outcome != HttpReply::Outcome::completed) {
        const QString why =
            reply.errorText.isEmpty() ? QStringLiteral("the request was cancelled") : reply.errorText;
        return QStringLiteral("Test failed: ") + why;
    }
    const int status = reply.status;
    if (status == 200) {
        // The test asks for one row of the last hour: the count says whether the proxy logged anything.
        const qsizetype rows = dataRowCount(reply.body);
        if (rows == 0)
            return QStringLiteral("Connected: the proxy answered, with no request logged in the last hour.");
        return QStringLiteral("Connected: the proxy answered with %1 request %2 from the last hour.")
            .arg(rows)
            .arg(rows == 1 ? QStringLiteral("log") : QStringLiteral("logs"));
    }
    // Asked before the plain 401/403 case, so that a key refused for its role is not reported as a
    // key that was not accepted. An empty role leaves out the parentheses.
    if (const std::optional<QString> role = ProxyApi::refusedRole(status, reply.body))
        return QStringLiteral("Key accepted, but its role%1 may not read the spend logs (HTTP %2) — use a "
                              "proxy admin key (role proxy_admin) or the master key.")
            .arg(role->isEmpty() ? QString() : QStringLiteral(" (") + *role + u')')
            .arg(status);
    if (status == 401 || status == 403)
        return QStringLiteral("Auth rejected (HTTP %1) — the key was not accepted (%2)")
            .arg(status)
            .arg(maskedKeyHint());
    if (status == 404)
        return QStringLiteral("Endpoint not found (HTTP 404) — check the base URL.");
    return QStringLiteral("Test failed: HTTP %1").arg(status);
}

// Stricter than "the key was accepted": a reply refused for the key's role counts as not
// connected, because its status is not 200.
bool connected(const HttpReply &reply)
{
    return reply.outcome == HttpReply::Outcome::completed && reply.status == 200;
}

} // namespace Probe

ConnectionTest::ConnectionTest(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{}

// The session is our child: destroying it aborts a running test without a callback.
ConnectionTest::~ConnectionTest() = default;

std::optional<QString> ConnectionTest::start(const QString &baseURL, const QString &key)
{
    if (m_probing)
        return std::nullopt;
    const std::optional<QUrl> url =
        Probe::requestURL(baseURL, m_clock.now(), m_legacyRouteProxies.contains(baseURL));
    // Returns before m_probing is set, so the caller can tell from probing() that no test was
    // started.
    if (!url)
        return QStringLiteral("Test skipped: the base URL cannot form a request URL.");
    if (!m_probeSession)
        m_probeSession = new HttpSession(1, this);
    // Set before send(), because the reply callback clears it; set afterwards, it could overwrite
    // that and block later tests.
    m_probing = true;
    send(*url, baseURL, key);
    const QString host = url->host();
    return QStringLiteral("Testing ") + (host.isEmpty() ? baseURL : host) + QStringLiteral("…");
}

void ConnectionTest::send(const QUrl &url, const QString &baseURL, const QString &key)
{
    // The callback can outlive this object; the guarded pointer turns null on destruction, and the
    // callback then does nothing.
    QPointer<ConnectionTest> self(this);
    m_probeSession->get(
        url, ProxyApi::authorization(key), timeoutSeconds, [self, url, baseURL, key](const HttpReply &reply) {
            if (!self)
                return;
            // A release before /spend/logs/v2: ask the older route, as the live source does.
            if (url.path().endsWith(ProxyApi::spendLogsPath) && ProxyApi::routeMissing(reply)) {
                // Remembered before the retry, so the next start() with exactly this base URL text
                // builds the legacy URL at once.
                self->m_legacyRouteProxies.insert(baseURL);
                // The retry takes a fresh time and leaves m_probing set, so both requests count as
                // one test with one finished(). If no legacy URL can be built, the first reply is
                // reported instead.
                if (const auto legacy = Probe::requestURL(baseURL, self->m_clock.now(), true)) {
                    self->send(*legacy, baseURL, key);
                    return;
                }
            }
            // Cleared before the signal, so a slot that asks probing() or starts another test
            // finds this one over.
            self->m_probing = false;
            emit self->finished(Probe::resultText(reply), Probe::connected(reply));
        });
}
