// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The long-lived secret of the dashboard. Every local user can reach a
// loopback port; only the dashboard's own user can read the file the secret
// is kept in (mode 600, beside the settings). Scripts present it as
// "Authorization: Bearer"; it never goes into an address, a command line or
// a log (a browser gets a one-time launch token instead, see DashboardAccess).
namespace DashboardToken {

inline constexpr int randomBytes = 32;

// 32 bytes from the system's cryptographic source, as 64 lower-case hex digits.
QByteArray generate();
// Exactly 64 lower-case hex digits.
bool isWellFormed(QByteArrayView text);

// The token kept at path. It is taken only from a regular file (not through a
// symbolic link) owned by this user, readable by no one else and holding a
// well-formed token and at most a line feed. Otherwise a new token replaces
// whatever is there, written whole to a new file of mode 600 and moved into
// place, so no reader ever sees half a token. When even that is impossible
// (no folder can be made; a directory, a FIFO, a device or a socket in the
// way, which is left as it is) the new token is returned all the same and
// lasts as long as this process.
QByteArray loadOrCreate(const QString &path);
// The token kept at path, taken on the terms loadOrCreate takes it; absent
// when the file is not there or not one loadOrCreate would read.
std::optional<QByteArray> load(const QString &path);
// Puts a new token at path in place of any other, written as loadOrCreate
// writes one; false when it could not be written (the file is then as it was).
bool replace(const QString &path);

// Whether presented is the token, compared in a time that does not depend on
// where they differ. An empty token matches nothing.
bool matches(QByteArrayView presented, QByteArrayView token);

} // namespace DashboardToken
