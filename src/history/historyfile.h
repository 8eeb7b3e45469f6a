// SPDX-License-Identifier: MIT
#pragma once

#include "history/dayrec.h"

#include <QString>

#include <atomic>
#include <optional>

// The history file on disk: reading it at start-up (with the salvage of a
// damaged file and a copy of it kept aside) and replacing it atomically.
// State-free, so the load can run on a worker thread.
namespace HistoryFile {
struct Decoded
{
    DayMap days;
    std::optional<QString> error;
    bool readFailed = false; // not read in full: the file must not be overwritten yet
    bool uncopied = false;   // damaged, and no copy of it could be made
};

// now names the damaged-file copy. Only a regular file of at most
// Config::maxHistoryFileBytes is read (without waiting on anything else put
// in its place); cancel, looked at while reading and between days, ends the
// read early with nothing decoded and readFailed set.
Decoded decodeFromDisk(const QString &path, double now, const std::atomic<bool> *cancel = nullptr);
// Copies an unreadable file beside itself as "<name>.corrupt-yyyyMMdd-HHmmss.json";
// the copy's file name, absent when no copy could be made.
std::optional<QString> quarantineUnreadable(const QString &path, double now);
// Writes the document atomically with owner-only permissions; the error text when it failed.
std::optional<QString> writePayload(const DayMap &days, const QString &path);
} // namespace HistoryFile
