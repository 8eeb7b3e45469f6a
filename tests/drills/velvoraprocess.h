// SPDX-License-Identifier: MIT
#pragma once

#include "support/simhome.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <optional>

// A velvora process run as a user runs it and watched from outside: the
// titles on its standard output, the notices on its standard error, its
// dashboard and its descriptors. Every wait spins the event loop, so a
// simulated proxy living in the test keeps answering it.
class VelvoraProcess
{
public:
    // launcher: a program and its arguments that end by running the velvora
    // binary and the arguments appended to them (for example a shell that
    // mounts something first and then runs exec "$0" "$@").
    VelvoraProcess(const QStringList &arguments, const QProcessEnvironment &environment,
                   const QStringList &launcher = {});
    ~VelvoraProcess();
    VelvoraProcess(const VelvoraProcess &) = delete;
    VelvoraProcess &operator=(const VelvoraProcess &) = delete;

    bool started() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Wait for standard output or standard error to match.
    bool waitForOutput(const QRegularExpression &pattern, int timeoutMs);
    bool waitForError(const QRegularExpression &pattern, int timeoutMs);
    QString output();
    QString errors();

    // Where the dashboard listens, from the headless notice.
    std::optional<QUrl> dashboardURL(int timeoutMs);
    // The same, only when it carries a launch token, as the notice prints it.
    std::optional<QUrl> dashboardAddressWithToken(int timeoutMs);
    // The secret in the dashboard's token file, as a scraper reads it; empty when unreadable.
    QByteArray dashboardSecret() const;
    QString dashboardTokenFile() const;
    // The statistics document, as a script fetches it with the secret.
    std::optional<QJsonObject> stats(int timeoutMs = 5000);
    // The proxy status line the menu and the dashboard show; empty when unknown.
    QString statusText();
    // Polls the dashboard until the status line matches.
    bool waitForStatus(const QRegularExpression &pattern, int timeoutMs);
    // Every status line seen while waiting, in order, without repeats.
    const QStringList &statusesSeen() const { return m_statuses; }

    int descriptorCount() const;     // -1 when the process has gone
    QStringList descriptors() const; // what each open descriptor refers to
    // Open TCP connections of the process whose local end is on port (listeners not counted).
    int connectionsOn(quint16 port) const;
    qint64 residentKiB() const; // -1 when the process has gone

    void terminate(); // as a session manager stops it
    void kill();      // SIGKILL
    // The exit status; -1 after a signal, -2 when still running at the deadline.
    int finish(int timeoutMs);

private:
    void readAvailable();

    QProcess m_process;
    QProcessEnvironment m_environment;
    qint64 m_pid = 0;
    QByteArray m_out;
    QByteArray m_err;
    QStringList m_statuses;
};

// What a short run of the velvora binary (a command that ends by itself) gave.
struct VelvoraRun
{
    int exitCode = -1; // -1 after a signal or when it did not end within 30 s
    QByteArray output;
    QByteArray errors;
};
VelvoraRun runVelvora(const QStringList &arguments, const QProcessEnvironment &environment);

// Sends one request head to 127.0.0.1:port and returns everything the server
// answered before it closed ("(still open)" when it did not close in 10 s).
QByteArray exchangeRaw(quint16 port, const QByteArray &head);

// The simulated proxy most drills run against: steady traffic and a few days of history.
inline SimOptions busyProxy()
{
    SimOptions options;
    options.requestsPerSecond = 4;
    options.historyDays = 3;
    return options;
}
