// SPDX-License-Identifier: MIT
#include "support/privatebus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

// Runs dbus-daemon as a child process whose configuration, socket and service files live in the
// object's temporary folder. startWithActivatable() writes a service file and then goes through
// start(), which writes the configuration, launches the daemon and reads the address it prints.
// The destructor stops the daemon and waits for it while the folder still exists, since members
// are destroyed only after its body.
PrivateBus::~PrivateBus()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

QString PrivateBus::startWithActivatable(const QString &name, const QByteArray &command)
{
    const QString services = m_folder.filePath(QStringLiteral("services"));
    QDir().mkpath(services);
    QFile service(services + u'/' + name + QStringLiteral(".service"));
    if (!service.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + service.fileName();
    service.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=" + command + "\n");
    // Closing flushes the file, so the daemon started next finds it complete.
    service.close();
    return start(services);
}

QString PrivateBus::start(const QString &serviceFolder)
{
    if (!m_folder.isValid())
        return QStringLiteral("no temporary folder for the bus");
    const QString configPath = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + configPath;
    const QByteArray services = serviceFolder.isEmpty()
                                    ? QByteArray()
                                    : "<servicedir>" + QFile::encodeName(serviceFolder) + "</servicedir>";
    // With unix:tmpdir the daemon picks the socket's name itself, so the address is known only
    // from its output.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:tmpdir=" +
                 QFile::encodeName(m_folder.path()) + "</listen>" + services +
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    // --nofork keeps the daemon as the very process QProcess started, so terminate() in the
    // destructor reaches it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted())
        return QStringLiteral("dbus-daemon is not installed (scripts/bootstrap)");
    // Waits in steps of 100 ms, 10 seconds in total, for a whole line, so that an address arriving
    // in pieces is not cut short.
    const QDeadlineTimer deadline(10000);
    while (!m_daemon.canReadLine() && !deadline.hasExpired())
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return m_address.isEmpty() ? QStringLiteral("dbus-daemon gave no address") : QString();
}
