// SPDX-License-Identifier: MIT
#include "alerts/spikenotifier.h"

#include "core/config.h"
#include "core/format.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"

#include <QPointer>

// Feeds each display tick to the spike rule and posts an alert when the rule says so. Between
// ticks it carries the streak, the time of the last alert and the permission flags; without
// permission a tick counts as suppressed. Permission arrives through callbacks, first by
// requestIfNeeded, and after a denial by refreshAuthorizationIfDenied, which reads it again from
// time to time. Clicks on the alert reach openMenuRequested once setup has connected them.
SpikeNotifier::SpikeNotifier(NotificationCenter &center, Config &config, const Clock &clock, bool onceMode,
                             std::function<void(const QString &)> systemLog, QObject *parent)
    : QObject(parent), m_center(center), m_config(config), m_clock(clock), m_systemLog(std::move(systemLog)),
      m_onceMode(onceMode)
{}

void SpikeNotifier::setup()
{
    if (m_onceMode || m_delegateSet)
        return;
    m_delegateSet = true;
    connect(&m_center, &NotificationCenter::clicked, this, [this](const QString &clickedIdentifier) {
        if (clickedIdentifier == QLatin1StringView(identifier))
            emit openMenuRequested();
    });
}

void SpikeNotifier::applyPermission(NotificationPermission permission)
{
    // Any other answer, notDetermined included, counts as denied here, which keeps the periodic
    // re-check going. Before the first answer both flags are false.
    m_authorized =
        permission == NotificationPermission::authorized || permission == NotificationPermission::provisional;
    m_denied = !m_authorized;
}

void SpikeNotifier::requestIfNeeded()
{
    if (m_onceMode || m_askedOnce)
        return;
    // Set before the answer arrives, so a second call while the first is still pending does not
    // ask again.
    m_askedOnce = true;
    QPointer<SpikeNotifier> self(this);
    m_center.readPermission([self](NotificationPermission permission) {
        if (!self)
            return;
        switch (permission) {
        case NotificationPermission::authorized:
        case NotificationPermission::provisional:
            self->m_authorized = true;
            break;
        case NotificationPermission::notDetermined:
            // The user may answer much later, so the pointer is tested again inside this second
            // callback.
            self->m_center.requestPermission([self](bool granted) {
                if (!self)
                    return;
                self->m_authorized = granted;
                self->m_denied = !granted;
            });
            break;
        case NotificationPermission::denied:
            self->m_denied = true;
            break;
        }
    });
}

void SpikeNotifier::refreshAuthorizationIfDenied(Instant now)
{
    if (m_onceMode || !m_denied)
        return;
    // The first check after a denial runs at once. After that, exactly 60 seconds since the last
    // one still waits and 61 reads again.
    if (m_lastAuthCheck && now - *m_lastAuthCheck <= 60)
        return;
    m_lastAuthCheck = now;
    QPointer<SpikeNotifier> self(this);
    m_center.readPermission([self](NotificationPermission permission) {
        if (self)
            self->applyPermission(permission);
    });
}

void SpikeNotifier::spikeTick(const SpikeInputs &inputs)
{
    if (m_onceMode)
        return;
    const bool suppressed = spikeSuppressed(m_config.spikeAlerts(), m_authorized, inputs);
    // Traced whether or not alerts can be shown, so a run without a
    // notification service still tells what would have fired.
    if (Trace::enabled() && !spikeSuppressed(true, true, inputs) &&
        inputs.burn > Config::spikeFloorTokPerSec && inputs.burn > inputs.fiveBurn * Config::spikeMultiplier)
        traceMark(QString(QStringLiteral("burn spike tick: ") + fmt(inputs.burn) +
                          QStringLiteral(" tok/s over ") + fmt(inputs.fiveBurn) +
                          QStringLiteral(" in five minutes")));
    const Instant now = m_clock.now();
    const SpikeDecision decision = spikeRule(m_spikeStreak, m_lastSpike, now, suppressed, inputs);
    // Stored even when nothing is posted: the rule keeps no state, and a suppressed tick has to
    // write its zero back.
    m_spikeStreak = decision.streak;
    if (!decision.post)
        return;
    // Only a posted alert moves this stamp, so a spike dropped during the cool-down does not
    // lengthen it.
    m_lastSpike = now;
    post(inputs.burn, inputs.perHour, inputs.fiveBurn);
}

void SpikeNotifier::wallClockStepped(double seconds)
{
    // Moving the stamp with the clock keeps the elapsed time. With an alert at 1000 and a step of
    // 3600, ten seconds later the clock shows 4610 and the stamp 4600, still 10 apart.
    if (m_lastSpike)
        *m_lastSpike += seconds;
    if (m_lastAuthCheck)
        *m_lastAuthCheck += seconds;
}

QString SpikeNotifier::alertBody(double burn, double perHour, double fiveBurn)
{
    // The baseline says what "a spike" was measured against.
    const QString times = fiveBurn > 0 ? QString::number(burn / fiveBurn, 'f', 1) + u'\u00d7' : QString();
    // With a five-minute average of zero there is no ratio to give, so the text ends after the
    // hourly cost. A burn of 900 over an average of 300 gives "3.0×".
    return fmt(burn) + QStringLiteral(" tok/s uncached — ~") + money(perHour) + QStringLiteral("/hr") +
           (times.isEmpty() ? QString()
                            : QStringLiteral(" · ") + times + QStringLiteral(" the five-minute average of ") +
                                  fmt(fiveBurn) + QStringLiteral(" tok/s"));
}

void SpikeNotifier::post(double burn, double perHour, double fiveBurn)
{
    // Delivery may report back after this object is destroyed; the error is then dropped.
    QPointer<SpikeNotifier> self(this);
    m_center.deliver(QString::fromLatin1(identifier), QStringLiteral("Velvora spike"),
                     alertBody(burn, perHour, fiveBurn), [self](std::optional<QString> error) {
                         if (self && error && self->m_systemLog)
                             self->m_systemLog(QStringLiteral("Velvora spike notification failed: ") +
                                               *error);
                     });
}
