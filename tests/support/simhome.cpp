// SPDX-License-Identifier: MIT
#include "support/simhome.h"

#include <QSettings>

// Sets up in a fixed order: the simulator listens first, because its port and URL are needed
// afterwards, then the env and settings files are written, and Config is built last from both.
// m_options is copied before options is moved from, which restartProxy() relies on.
SimHome::SimHome(SimOptions options, const Clock *clock)
    : m_options(options), m_clock(clock), m_simulator(std::make_unique<Simulator>(std::move(options), clock))
{
    if (!m_simulator->listen())
        qFatal("the simulated proxy cannot listen on loopback");
    m_port = m_simulator->port();
    m_envFile =
        writeFile(QStringLiteral(".corvane/.env"), "LITELLM_API_KEY=" + m_simulator->key().toUtf8() + '\n');
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QLatin1StringView(Config::Keys::baseURL), m_simulator->baseURL());
        settings.sync();
    }
    m_config = std::make_unique<Config>(settingsPath(), environment());
}

SimHome::~SimHome() = default;

void SimHome::stopProxy()
{
    m_simulator.reset();
}

bool SimHome::restartProxy()
{
    // The assignment destroys a simulator still held before listen() asks for the same port, which
    // the URL in the settings file names.
    m_simulator = std::make_unique<Simulator>(m_options, m_clock);
    return m_simulator->listen(m_port);
}
