// SPDX-License-Identifier: MIT
#pragma once

#include "core/config.h"
#include "sim/simulator.h"
#include "support/temphome.h"

#include <memory>

// A temporary home with a simulated proxy listening on loopback, a settings
// file whose "baseURL" points at it and the default env file holding its key:
// a ready Config for tests that talk to a proxy.
class SimHome : public TempHome
{
public:
    // clock: nullptr = the system clock; it must outlive the SimHome.
    explicit SimHome(SimOptions options = {}, const Clock *clock = nullptr);
    ~SimHome();

    // Absent between stopProxy() and restartProxy().
    Simulator &simulator() { return *m_simulator; }
    bool proxyRunning() const { return m_simulator != nullptr; }
    // The proxy goes away as a killed process does: its listener and every
    // open connection close at once.
    void stopProxy();
    // A new proxy on the same port with the same options; requests added to
    // the old one are not carried over. False when the port cannot be bound.
    bool restartProxy();
    Config &config() { return *m_config; }
    QString envFilePath() const { return m_envFile; }

private:
    SimOptions m_options;
    const Clock *m_clock;
    quint16 m_port = 0;
    std::unique_ptr<Simulator> m_simulator;
    QString m_envFile;
    std::unique_ptr<Config> m_config;
};
