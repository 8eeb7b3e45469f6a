// SPDX-License-Identifier: MIT
#pragma once

#include "app/statustitle.h"

#include <QByteArray>
#include <QString>

// One title change as status bars (waybar, polybar, i3blocks) read it: a
// JSON object on one line with "text", "tooltip" and "class", plus the rates.
struct TitleChange
{
    StatusTitle title;
    QString toolTip;
    TitleInputs inputs;
    double outputTokPerSec = 0; // output tokens per second over the rate window
    double tokPerSec = 0;       // all tokens per second, as /api/stats "live.tokPerSec"
    double perHour = 0;         // dollars per hour, as /api/stats "live.perHour"
};

// The title's state as one word: "offline", "waking", "waiting", "streaming",
// "stale" (streaming, but no good poll for over 10 s), "average" or "idle".
QString titleState(const TitleInputs &inputs);
// The state, except that "streaming" and "average" become "expensive" while
// the money rate is drawn in red (at least $5/hr).
QString titleClass(const TitleInputs &inputs, const StatusTitle &title);
QByteArray titleChangeJson(const TitleChange &change);
