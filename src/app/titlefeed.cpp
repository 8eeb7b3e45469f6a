// SPDX-License-Identifier: MIT
#include "app/titlefeed.h"

#include "dashboard/dashboardstats.h"

#include <QJsonObject>

// Turns a title change into the JSON object that status bars read. titleState gives the state one
// word, titleClass starts from that word and overrides it for a red money rate, and
// titleChangeJson writes both, so a bar can colour by class and still see the real state.
QString titleState(const TitleInputs &inputs)
{
    switch (inputs.state) {
    case BarState::offline:
        return QStringLiteral("offline");
    case BarState::waiting:
        return inputs.waking ? QStringLiteral("waking") : QStringLiteral("waiting");
    case BarState::streaming:
        return inputs.stale ? QStringLiteral("stale") : QStringLiteral("streaming");
    case BarState::average:
        return QStringLiteral("average");
    case BarState::idle:
        // Leaves the switch for the return below it, which also answers for a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("idle");
}

QString titleClass(const TitleInputs &inputs, const StatusTitle &title)
{
    const QString state = titleState(inputs);
    // The tint counts only when a rate is really shown. A stale title keeps its class even with a
    // red rate, because its state word is then "stale" and not "streaming".
    const bool moneyRed = !title.moneySuffix.isEmpty() && title.moneyTint == TitleTint::red;
    if (moneyRed && (state == u"streaming" || state == u"average"))
        return QStringLiteral("expensive");
    return state;
}

QByteArray titleChangeJson(const TitleChange &change)
{
    const TitleInputs &in = change.inputs;
    return statsDocumentBytes(QJsonObject{
        {u"text"_qs, change.title.plain},
        {u"tooltip"_qs, change.toolTip},
        {u"class"_qs, titleClass(in, change.title)},
        {u"state"_qs, titleState(in)},
        {u"headlineTokPerSec"_qs, in.headline},
        {u"fiveMinOutputTokPerSec"_qs, in.fiveOutput},
        {u"outputTokPerSec"_qs, change.outputTokPerSec},
        {u"tokPerSec"_qs, change.tokPerSec},
        {u"perHour"_qs, change.perHour},
        {u"problem"_qs, change.title.problem},
    });
}
