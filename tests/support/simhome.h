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

    Simulator &simulator() { return *m_simulator; }
    Config &config() { return *m_config; }
    QString envFilePath() const { return m_envFile; }

private:
    std::unique_ptr<Simulator> m_simulator;
    QString m_envFile;
    std::unique_ptr<Config> m_config;
};
