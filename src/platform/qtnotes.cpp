// SPDX-License-Identifier: MIT
#include "platform/qtnotes.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace {

QtMessageHandler handlerBefore = nullptr;

// Qt's HTTP stack may be told of a second failure for a reply that already
// has one (a failed answer and the end of its connection arriving together
// under load). It keeps the first, which is the one we read, and says so.
bool isBookkeepingNote(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg &&
           message == QLatin1StringView("QNetworkReplyImplPrivate::error: Internal problem, this method must "
                                        "only be called once.");
}

void passOnAllButBookkeeping(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isBookkeepingNote(type, message))
        return;
    if (handlerBefore)
        handlerBefore(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void keepQtBookkeepingNotesOff()
{
    static std::once_flag installed;
    std::call_once(installed, [] { handlerBefore = qInstallMessageHandler(passOnAllButBookkeeping); });
}
