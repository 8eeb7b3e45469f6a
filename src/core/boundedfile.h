// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>
#include <variant>

#include <sys/types.h>

// Reading a file that something else may have put in the place of ours (by
// mistake or on purpose): a FIFO or a device is never opened in a way that
// waits for it, only a regular file is read, and never more than a bound.
namespace BoundedFile {

enum class Problem
{
    missing,    // nothing of that name (a dangling link included)
    notRegular, // a FIFO, a device, a folder, a socket
    tooLarge,   // over the bound, or grown over it while being read
    unreadable, // the system refused to open or read it
    cancelled,  // the caller asked to stop before the end
};

struct Refusal
{
    Problem problem = Problem::unreadable;
    // What is wrong, for a message that names the file itself: "not a regular
    // file (a FIFO)", "larger than 32 MB", "Permission denied".
    QString reason;
};

using Result = std::variant<QByteArray, Refusal>;

// The whole file at path (a symbolic link is followed), when it is a regular
// file of at most maxBytes. cancel, when given, is looked at between reads.
Result read(const QString &path, qint64 maxBytes, const std::atomic<bool> *cancel = nullptr);

// The contents, or absent for every refusal.
std::optional<QByteArray> contents(const QString &path, qint64 maxBytes);

// Why the thing at path must not be replaced by a writer that wants a
// regular file there: absent when path names a regular file, a symbolic link
// (which is replaced itself, never written through) or nothing.
std::optional<QString> replaceRefusal(const QString &path);

// "a FIFO", "a directory", "a character device", ...
QString kindOf(mode_t mode);
// "not a regular file (a FIFO)"
QString notRegularText(mode_t mode);
// A bound in the words a user reads: "32 MB", "4 KB", "1000 bytes".
QString sizeText(qint64 bytes);

} // namespace BoundedFile
