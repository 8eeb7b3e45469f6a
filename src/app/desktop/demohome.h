// SPDX-License-Identifier: MIT
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class Simulator;

// The demo: the built-in proxy simulator on a free loopback port, and a
// private temporary home (settings, env file with the simulator's key,
// history, pid file) so the user's own configuration and history are never
// read or touched. Everything is removed when the demo ends.
class DemoHome
{
public:
    DemoHome();
    ~DemoHome();

    // Starts the simulator and writes the private configuration; the error
    // text when either fails.
    std::optional<QString> start(const QProcessEnvironment &base);

    QString settingsPath() const;
    // The process environment with HOME and the XDG folders in the private home
    // and no key variables, so only the private env file is read.
    QProcessEnvironment environment() const { return m_environment; }
    QString baseURL() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Simulator> m_simulator;
    QProcessEnvironment m_environment;
};
