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
