// SPDX-License-Identifier: MIT
#include "app/statustitle.h"

#include "core/config.h"
#include "core/format.h"

#include <cmath>

namespace {
// Turns the rate figures into the texts of the tray item: title, tooltip, the menu's rate row and
// the screen reader's value. BarStateMachine steadies the state so that the title does not
// flicker, nextHeadline smooths the figure shown while streaming, and moneyShown decides whether a
// dollar rate goes with it. The text functions keep no state: they read a filled TitleInputs, so
// the state, headline and showMoney must be worked out before they are called.
const QString lightning = QStringLiteral("\u26A1\uFE0E");
const QString warning = QStringLiteral("\u26A0\uFE0E");
const QString middleDot = QStringLiteral("\u00B7");

QString logAgeText(const TitleInputs &inputs)
{
    if (!inputs.logAge)
        return QStringLiteral("no completed logs yet");
    // The fraction is cut off, not rounded: an age of 12.9 reads as 12s.
    return QStringLiteral("newest log ") + QString::number(qint64(*inputs.logAge)) + QStringLiteral("s ago");
}

QString shortSuffix(const TitleInputs &inputs)
{
    return inputs.showMoney ? QStringLiteral(" · ") + money(inputs.perHour) + QStringLiteral("/hr")
                            : QString();
}

QString longSuffix(const TitleInputs &inputs)
{
    return inputs.showMoney ? QStringLiteral(", ") + money(inputs.perHour) + QStringLiteral(" per hour")
                            : QString();
}
} // namespace

void BarStateMachine::debounce(BarState candidate, double uptime)
{
    // Seeing the shown state again cancels a pending change, so a brief dip has to start its wait
    // over.
    if (candidate == barState) {
        pendingState.reset();
        return;
    }
    // Leaving offline or waiting is immediate too, so a recovery straight to idle shows at once.
    // Only a move from streaming, average or idle to average or idle is left to wait.
    const bool immediate = candidate == BarState::offline || candidate == BarState::waiting ||
                           candidate == BarState::streaming || barState == BarState::offline ||
                           barState == BarState::waiting;
    if (immediate) {
        barState = candidate;
        pendingState.reset();
        return;
    }
    // With streaming shown and average first seen at uptime 10.0, a call at 10.5 changes nothing
    // and one at 11.0 switches. The change happens only inside a call, so the real wait depends on
    // how often this is called.
    if (pendingState == candidate) {
        if (uptime - pendingSince >= 0.9) {
            barState = candidate;
            pendingState.reset();
        }
        return;
    }
    // A different candidate replaces the pending one and restarts the clock.
    pendingState = candidate;
    pendingSince = uptime;
}

void BarStateMachine::reset()
{
    // Set directly, without the wait that debounce would impose on idle.
    barState = BarState::idle;
    pendingState.reset();
    pendingSince = 0;
}

double nextHeadline(double headline, double output, double dt, bool hasRecentLogs)
{
    if (!hasRecentLogs)
        return 0;
    // The old headline keeps 0.55 of its weight per second: with dt 1, a headline of 100 and an
    // output of 200 give 200 * 0.45 + 100 * 0.55 = 145. Using pow makes the result independent of
    // how the time is cut into ticks. A headline of exactly zero takes the output as it is, so the
    // figure does not creep up from nothing.
    if (output >= 0.05) {
        const double keep = std::pow(0.55, dt);
        return headline == 0 ? output : output * (1 - keep) + keep * headline;
    }
    // With dt 1 a headline of 80 falls to 20, with dt 0.5 to 40.
    return headline * std::pow(2.0, -2 * dt);
}

bool moneyShown(bool hasRecentLogs, bool proxyBillsNothing, BarState state, double spendUsed)
{
    // The state has to be one that shows a token rate; the other titles are bare words with no
    // figure for the money to stand beside.
    return hasRecentLogs && !proxyBillsNothing &&
           (state == BarState::streaming || state == BarState::average) && spendUsed > 0;
}

StatusTitle statusTitle(const TitleInputs &inputs)
{
    StatusTitle title;
    switch (inputs.state) {
    case BarState::offline:
        title.glyph = warning;
        title.text = QStringLiteral("--");
        break;
    case BarState::waiting:
        title.text = inputs.waking ? QStringLiteral("waking") : QStringLiteral("waiting");
        break;
    case BarState::streaming:
        // Streaming on old data trades the orange lightning for an untinted warning, while the
        // figure stays.
        title.glyph = inputs.stale ? warning : lightning;
        title.glyphTint = inputs.stale ? TitleTint::normal : TitleTint::orange;
        title.text = fmt(inputs.headline) + QStringLiteral(" tok/s out");
        break;
    case BarState::average:
        title.glyph = middleDot;
        title.text = fmt(inputs.fiveOutput) + QStringLiteral(" tok/s out avg");
        break;
    case BarState::idle:
        title.text = QStringLiteral("idle");
        break;
    }
    if (inputs.showMoney) {
        title.moneySuffix = money(inputs.perHour) + QStringLiteral("/hr");
        // The limits are inclusive and tested from the top: 5 is red, 4.99 and 1 are orange, 0.99
        // is normal.
        title.moneyTint = inputs.perHour >= 5   ? TitleTint::red
                          : inputs.perHour >= 1 ? TitleTint::orange
                                                : TitleTint::normal;
    }
    // The plain text carries its own separator before the money; moneySuffix has none, as it is
    // kept apart with its own tint.
    const QString text = title.text + shortSuffix(inputs);
    title.plain = title.glyph.isEmpty() ? text : title.glyph + u' ' + text;
    // Only one text fits here, so a concrete problem wins over the first-run hint. The tooltip can
    // show both.
    if (inputs.problem)
        title.problem = *inputs.problem;
    else if (inputs.unconfigured)
        title.problem = firstRunHint();
    return title;
}

QString statusToolTip(const TitleInputs &inputs)
{
    QString tip = QStringLiteral("Velvora · LiteLLM output tok/s");
    if (inputs.hasRecentLogs) {
        // The average state shows the five-minute figure, so its window is named as 300 s and not
        // as the live window's length.
        const qint64 seconds = inputs.state == BarState::average ? 300 : qint64(inputs.span);
        tip += QStringLiteral(" · ") + QString::number(seconds) + QStringLiteral("s window");
    }
    tip += shortSuffix(inputs) + QStringLiteral(" · ") + logAgeText(inputs);
    // Said here too: the tooltip is what a user reads before opening the menu.
    if (inputs.unconfigured)
        tip += u'\n' + firstRunHint();
    if (inputs.problem)
        tip += u'\n' + warning + u' ' + *inputs.problem;
    return tip;
}

QString currentRateRow(const TitleInputs &inputs)
{
    if (!inputs.hasRecentLogs)
        return QStringLiteral("Now: no requests finished in the last minute");
    return QStringLiteral("Now: ") + fmt(inputs.headline) + QStringLiteral(" tok/s out · ") +
           fmt(inputs.uncached) + QStringLiteral(" tok/s uncached") +
           (inputs.showMoney ? QStringLiteral(" · ") + money(inputs.perHour) + QStringLiteral("/hr")
                             : QString());
}

QString firstRunHint()
{
    return QStringLiteral(
        "Velvora is not set up yet: open Preferences… to give your LiteLLM proxy's address and "
        "the file that holds its key (by default LITELLM_API_KEY in ~/.corvane/.env)");
}

QString accessibilityValue(const TitleInputs &inputs)
{
    QString value;
    switch (inputs.state) {
    case BarState::offline:
        value = QStringLiteral("offline, no recent output rate");
        break;
    case BarState::waiting:
        value = QStringLiteral("waiting for recent LiteLLM logs");
        break;
    case BarState::streaming:
        value = fmt(inputs.headline) + QStringLiteral(" tokens per second output") + longSuffix(inputs);
        break;
    case BarState::average:
        value = QStringLiteral("five-minute average ") + fmt(inputs.fiveOutput) +
                QStringLiteral(" tokens per second output") + longSuffix(inputs);
        break;
    case BarState::idle:
        value = QStringLiteral("idle");
        break;
    }
    // The offline text already says so, hence the exception.
    if (inputs.stale && inputs.state != BarState::offline)
        value += QStringLiteral(", proxy offline");
    // The log's age is read out only once it is past the grace, which spares a listener a number
    // that changes all the time.
    if (inputs.logAge && *inputs.logAge > inputs.graceLag)
        value += QStringLiteral(", ") + logAgeText(inputs);
    return value;
}
