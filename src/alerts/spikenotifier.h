// SPDX-License-Identifier: MIT
#pragma once

#include "alerts/spikerule.h"

#include <QObject>

#include <functional>
#include <optional>

class Clock;
class Config;
class NotificationCenter;
enum class NotificationPermission;

// Raises a desktop notification when the burn rate jumps well above its
// five-minute average and stays there for two display ticks; at most one
// alert per half hour. Inert in once mode. Main thread only.
class SpikeNotifier : public QObject
{
    Q_OBJECT

public:
    SpikeNotifier(NotificationCenter &center, Config &config, const Clock &clock, bool onceMode,
                  std::function<void(const QString &)> systemLog, QObject *parent = nullptr);

    void setup();
    void requestIfNeeded();
    void refreshAuthorizationIfDenied(Instant now);
    void spikeTick(const SpikeInputs &inputs);
    // The wall clock was set by `seconds`: the cool-down and the permission
    // re-check keep their length.
    void wallClockStepped(double seconds);

    bool onceMode() const { return m_onceMode; }
    bool authorized() const { return m_authorized; }
    bool denied() const { return m_denied; }
    bool askedOnce() const { return m_askedOnce; }
    int spikeStreak() const { return m_spikeStreak; }
    std::optional<Instant> lastSpike() const { return m_lastSpike; }

    static constexpr char identifier[] = "burn-spike";
    static QString alertBody(double burn, double perHour, double fiveBurn);

signals:
    // The user clicked an alert: the menu should open.
    void openMenuRequested();

private:
    void post(double burn, double perHour, double fiveBurn);
    void applyPermission(NotificationPermission permission);

    NotificationCenter &m_center;
    Config &m_config;
    const Clock &m_clock;
    std::function<void(const QString &)> m_systemLog;
    bool m_onceMode;
    bool m_authorized = false;
    bool m_denied = false;
    bool m_askedOnce = false;
    int m_spikeStreak = 0;
    std::optional<Instant> m_lastSpike;
    std::optional<Instant> m_lastAuthCheck;
    bool m_delegateSet = false;
};
