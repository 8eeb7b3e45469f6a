// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of the test's own, so a test needs no desktop session and
// touches none. Only the services of serviceFolder can be started on it
// (none when empty): nothing the machine has installed answers there.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty on success, else why the bus did not start.
    QString start(const QString &serviceFolder = {});
    // A bus that starts command the first time someone calls the name.
    QString startWithActivatable(const QString &name, const QByteArray &command);
    const QString &address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};
