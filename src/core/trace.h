// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include <QStringView>

class QString;

// The trace log: one line per event on standard error, each stamped with the
// milliseconds since the previous line, so a slow start-up step stands out.
// Off unless VELVORA_TRACE is exactly "1". Callable from any thread.
namespace Trace {
// Reads the environment value and takes the start time. Called once, first thing in main().
void setUp(const char *environmentValue);
bool enabled();
// The text of one line without the trailing line feed, for a given interval.
QString lineText(double milliseconds, std::string_view message);
} // namespace Trace

void traceMark(std::string_view message);
void traceMark(QStringView message);
