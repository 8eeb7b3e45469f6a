// SPDX-License-Identifier: MIT
#include "app/proxystatus.h"

#include "core/config.h"

#include <QUrl>

#include <algorithm>

// Chooses the one-line proxy status by testing conditions in order of precedence and returning at
// the first that holds: an unusable base URL, the wait after a wake, a reconnect, an error, a
// fresh recovery, and only then the age of the last good poll. The text depends only on the
// snapshot passed in and on Config's constants, so moving a test changes which message wins when
// several apply.
QString proxyStatus(const ProxyHealth &health)
{
    // Held at zero or above, so a last success stamped later than now does not read as a negative
    // age.
    const qint64 ago = health.lastSuccess ? std::max<qint64>(0, qint64(health.now - *health.lastSuccess)) : 0;
    const QString agoText = QString::number(ago) + QStringLiteral("s ago");
    const bool authRejected = health.lastError && health.lastError->contains(u"auth rejected");

    if (health.baseURLError)
        return QStringLiteral("\u26A0\uFE0E ") + *health.baseURLError;
    if (health.warmingUp)
        return QStringLiteral("Waking up · waiting for fresh logs");
    // A rejected key skips the countdown and falls through to the error text, which names the
    // cause.
    if (health.reconnecting && !authRejected) {
        if (health.recoverStreak < 1)
            return QStringLiteral("Reconnecting · next try ") + QString::number(health.secondsToNextAttempt) +
                   u's';
        return QStringLiteral("Reconnecting · confirming recovery ") + QString::number(health.recoverStreak) +
               u'/' + QString::number(Config::recoverStreakNeeded);
    }
    if (health.lastError) {
        QString line = QStringLiteral("\u26A0\uFE0E ") + *health.lastError;
        if (health.lastSuccess)
            line += QStringLiteral(" · last good poll ") + agoText;
        return line;
    }
    if (health.recoveredAt && health.now - *health.recoveredAt < Config::recoveryNote)
        return QStringLiteral("Reconnected \u2713");
    if (!health.lastSuccess)
        return QStringLiteral("Connecting to LiteLLM\u2026");
    // lastSuccess is known to be set from here on. An age of exactly 10 s still gets the normal
    // line; anything over it warns.
    if (health.now - *health.lastSuccess > 10)
        return QStringLiteral("\u26A0\uFE0E waiting for proxy · last good poll ") + agoText;
    const QString host = QUrl(health.baseURL).host();
    return QStringLiteral("LiteLLM · ") + (host.isEmpty() ? QStringLiteral("?") : host) +
           QStringLiteral(" · polled ") + agoText;
}
