// SPDX-License-Identifier: MIT
#pragma once

#include "history/dayrec.h"

#include <QByteArray>
#include <QJsonValue>

#include <atomic>
#include <optional>
#include <variant>

// The history file's document: one JSON object of day key -> day object,
// written compact. Reading comes in two strengths: the strict read takes a
// document only when every figure is a number (or null, or absent); the
// salvage read keeps whatever day objects a damaged document still holds.
namespace HistoryCodec {
// The bytes of the document, or why it cannot be written (a figure that is
// not a finite number). Days are written as given: trim models beforehand.
std::variant<QByteArray, QString> encode(const DayMap &days);
// Both read the document a day at a time, never as one tree, and give
// nothing when cancel (looked at between days) is set.
std::optional<DayMap> strictRead(const QByteArray &document, const std::atomic<bool> *cancel = nullptr);
DayMap salvageRead(const QByteArray &document, const std::atomic<bool> *cancel = nullptr);

// A lenient number: JSON numbers and booleans, texts that spell a number; 0 otherwise.
double num(const QJsonValue &value);
// Source entries with a non-zero figure, names cut to the label length, capped.
SourceMap parseBySource(const QJsonValue &value);
} // namespace HistoryCodec
