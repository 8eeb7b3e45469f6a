// SPDX-License-Identifier: MIT
#pragma once

#include "history/dayrec.h"

#include <QHash>
#include <QString>

#include <optional>

// The history file as the next start would read it: absent unless it is a
// complete document that passes the strict read.
std::optional<DayMap> readHistoryFile(const QString &path);

// The tokens credited from live requests, by day: what the sources of each day add up to.
QHash<QString, double> creditedTokensByDay(const DayMap &days);

// `count` days as a busy install of years holds them (eight models and forty
// sources a day, about 1.9 KB of the file each), the last of them
// `daysBeforeToday` days before today.
DayMap busyPastDays(int count, int daysBeforeToday);
