// SPDX-License-Identifier: MIT
#include "platform/systemlog.h"

#include <syslog.h>

// Writes the message to syslog as one warning that carries the process id.
void writeSystemLog(const QString &message)
{
    openlog("velvora", LOG_PID, LOG_USER);
    // The fixed format keeps a percent sign in the message from being read as a conversion.
    syslog(LOG_WARNING, "%s", message.toUtf8().constData());
    closelog();
}
