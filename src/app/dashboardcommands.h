// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <optional>

class Config;

// The commands that reach the dashboard of a Velvora already running, or its
// token file, and end: "--dashboard-url" and "--rotate-dashboard-token".
namespace DashboardCommands {

// Prints on out a new launch address of the dashboard of the copy of Velvora
// that runs with these settings, found through its pid file: the address
// opens the page once, within a minute. The address is asked of that copy's
// own listener (one of its sockets, not merely a port some other user may
// hold) with the token file's secret as "Authorization: Bearer". Returns the
// exit status: 0, or 1 with a message on err when no copy serves the dashboard.
int printLaunchAddress(const Config &config, FILE *out, FILE *err);

// Puts a new secret in the dashboard's token file (mode 600, replaced whole).
// The running copy takes it before its next request and ends every session
// and launch address. The secret itself is never printed. Returns the exit
// status: 0, or 1 with a message on err.
int rotateToken(const Config &config, FILE *out, FILE *err);

// The TCP ports on 127.0.0.1 where process pid listens, as procRoot shows
// its sockets; the preferred dashboard port first when it is one of them.
QList<quint16> loopbackListeners(qint64 pid, const QString &procRoot = QStringLiteral("/proc"));

// Asks the dashboard at 127.0.0.1:port for a launch address ("POST
// /api/launch" with the secret as "Authorization: Bearer"); absent when it
// does not answer with one within timeoutMs.
std::optional<QByteArray> requestLaunchAddress(quint16 port, const QByteArray &secret, int timeoutMs);

} // namespace DashboardCommands
