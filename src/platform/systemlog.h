// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// One line in the system log (syslog), for failures nobody is watching the screen for.
void writeSystemLog(const QString &message);
