// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QString>

#include <optional>

// When the daily activity was last read in full, kept in a small file beside
// the history ("history-state.json" beside "history.json"), so that a restart
// knows how far back the proxy must be asked again. The history file itself
// stays the bare map of days that every version reads.
//
// No file, or one that cannot be read, means no read ever succeeded: the
// next read asks for every day the proxy may hold.
namespace ImportState {
QString pathBeside(const QString &historyPath);
QByteArray encode(Instant lastRead);
std::optional<Instant> decode(const QByteArray &contents);
// Absent when the file is missing or not a state written by encode().
std::optional<Instant> readFromDisk(const QString &path);
} // namespace ImportState
