// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// Replacing a file so that it holds either its old content or the whole new
// one, never less, whatever fails on the way (a full disk, a crash, a kill).
namespace AtomicFile {
// Writes contents to a new file beside path, flushes it to the disk and
// renames it over path; a symbolic link at path is replaced, never written
// through. Only a regular file, a link or nothing is replaced: anything else
// at path (a FIFO, a device, a folder, a socket) is refused and left as it
// is ("not a regular file (a FIFO); left as it is"). The new file gets mode.
// On failure path is untouched, nothing is left behind, and the result says
// what failed in the system's words ("No space left on device").
std::optional<QString> write(const QString &path, const QByteArray &contents, mode_t mode = 0600);

// Creates path with contents only if no file (or link) of that name exists;
// false with errno EEXIST when one does.
bool createExclusive(const QString &path, const QByteArray &contents, mode_t mode = 0600);
} // namespace AtomicFile
