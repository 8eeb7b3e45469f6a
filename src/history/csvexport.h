// SPDX-License-Identifier: MIT
#pragma once

#include "history/dayrec.h"

#include <QString>

#include <optional>

// The history as one CSV document: a row per stored day, oldest first, and a
// spend column for each of the eight models with the most spend.
namespace CsvExport {
// RFC 4180: a field holding a comma, a double quote or a line break is quoted.
QString csvField(const QString &text);
// A text cell (a day, a model name): quoted as above, and one that a
// spreadsheet would take for a formula starts with an apostrophe.
QString textCell(const QString &text);
// How the document begins.
enum class Form
{
    // The byte order mark and two "#" lines that say what the columns hold,
    // then the header row: what the menu writes and --export-csv by default.
    annotated,
    // The header row first, no byte order mark: "--plain", for programs that
    // take the first line as the header (Python's csv, most CSV libraries).
    plain,
};
QString csvDocument(const DayMap &days, Form form = Form::annotated);
// Why the document may not go to path: something there that is not a regular
// file (a FIFO, a device, a folder, a socket), or a link to such a thing.
// Absent when path names a regular file, a link to one, or nothing yet.
std::optional<QString> targetRefusal(const QString &path);
// Replaces the file at path atomically with the document in UTF-8, unless
// targetRefusal() refuses it; the error text when it failed.
std::optional<QString> writeDocument(const QString &document, const QString &path);
} // namespace CsvExport
