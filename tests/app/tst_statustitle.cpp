// SPDX-License-Identifier: MIT
#include "app/proxystatus.h"
#include "app/statustitle.h"
#include "app/titlefeed.h"

#include <QTest>

#include <cmath>

using Candidates = QList<std::pair<BarState, double>>; // candidate and the tick's uptime
// The macro takes a single argument, and the comma inside std::pair<BarState, double> would split
// the type in two, so the list needs the name Candidates. These declarations let the types be
// stored in the columns of the test tables.
Q_DECLARE_METATYPE(Candidates)
Q_DECLARE_METATYPE(QList<BarState>)
Q_DECLARE_METATYPE(TitleInputs)
Q_DECLARE_METATYPE(BarState)
Q_DECLARE_METATYPE(ProxyHealth)

class StatusTitleTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row made by the slot of the same name with _data added;
    // moneyRule has no such table and runs once.
    void debounce_data();
    void debounce();
    void headline_data();
    void headline();
    void title_data();
    void title();
    void currentRateRow_data();
    void currentRateRow();
    void moneyRule();
    void proxyStatus_data();
    void proxyStatus();
    void statusBarClass_data();
    void statusBarClass();
};

// Each row lists candidates with their uptimes in seconds, then the state to be shown after each
// tick, so both lists need the same length.
void StatusTitleTest::debounce_data()
{
    QTest::addColumn<Candidates>("ticks");
    QTest::addColumn<QList<BarState>>("shown");
    using B = BarState;
    QTest::newRow("streaming shows at once") << Candidates{{B::streaming, 1}} << QList<B>{B::streaming};
    // The wait starts at 2, when idle first comes up. At 2.5 it has lasted 0.5 s, which is too
    // short; at 2.95 it has lasted 0.95 s and idle is shown.
    QTest::newRow("leaving streaming waits 0.9 s")
        << Candidates{{B::streaming, 1}, {B::idle, 2}, {B::idle, 2.5}, {B::idle, 2.95}}
        << QList<B>{B::streaming, B::streaming, B::streaming, B::idle};
    // Without the reset at 3, the average first seen at 2 would be 2 s old at 4 and show there. It
    // has to wait until 5.
    QTest::newRow("a flicker back resets the wait")
        << Candidates{{B::streaming, 1}, {B::average, 2}, {B::streaming, 3}, {B::average, 4}, {B::average, 5}}
        << QList<B>{B::streaming, B::streaming, B::streaming, B::streaming, B::average};
    // Idle does not inherit the second that average has waited: at 3.5 it has 0.5 s of its own, at
    // 4 a full second.
    QTest::newRow("a different candidate restarts the wait")
        << Candidates{{B::streaming, 1}, {B::average, 2}, {B::idle, 3}, {B::idle, 3.5}, {B::idle, 4}}
        << QList<B>{B::streaming, B::streaming, B::streaming, B::streaming, B::idle};
    QTest::newRow("out of offline at once")
        << Candidates{{B::offline, 1}, {B::idle, 2}} << QList<B>{B::offline, B::idle};
    QTest::newRow("out of waiting at once")
        << Candidates{{B::waiting, 1}, {B::average, 2}} << QList<B>{B::waiting, B::average};
    // The first tick shows idle though the candidate is average: the machine starts out idle, and
    // this change has to wait even then.
    QTest::newRow("idle to average waits")
        << Candidates{{B::average, 1}, {B::average, 2}} << QList<B>{B::idle, B::average};
}

void StatusTitleTest::debounce()
{
    QFETCH(Candidates, ticks);
    QFETCH(QList<BarState>, shown);
    // A new machine for each row, as it carries the shown state and the running wait from tick to
    // tick.
    BarStateMachine machine;
    QList<BarState> seen;
    for (const auto &[candidate, uptime] : ticks) {
        machine.debounce(candidate, uptime);
        seen << machine.barState;
    }
    QCOMPARE(seen, shown);
}

// The expected values follow output - (output - headline) * 0.55^dt while there is output,
// headline * 0.25^dt when there is none, and zero without recent logs.
void StatusTitleTest::headline_data()
{
    QTest::addColumn<double>("headline");
    QTest::addColumn<double>("output");
    QTest::addColumn<double>("dt");
    QTest::addColumn<bool>("recent");
    QTest::addColumn<double>("next");
    // With dt at 0 the weighting would leave the headline at 0, so the first output is taken
    // whole.
    QTest::newRow("first tick takes the output") << 0.0 << 40.0 << 0.0 << true << 40.0;
    QTest::newRow("one second weighs 0.45") << 100.0 << 200.0 << 1.0 << true << 145.0;
    // The old headline keeps a share of 0.55 for each second: 200 - 100 * 0.3025 = 169.75. The
    // result thus depends on the time passed, not on how many ticks it was cut into.
    QTest::newRow("two seconds weigh more") << 100.0 << 200.0 << 2.0 << true << 200.0 - 100.0 * 0.55 * 0.55;
    QTest::newRow("no output: a quarter per second") << 80.0 << 0.0 << 1.0 << true << 20.0;
    // Half a second without output keeps the square root of a quarter, so 80 * 0.5 = 40.
    QTest::newRow("tiny output counts as none") << 80.0 << 0.04 << 0.5 << true << 40.0;
    QTest::newRow("no recent logs: zero") << 80.0 << 50.0 << 1.0 << false << 0.0;
}

void StatusTitleTest::headline()
{
    QFETCH(double, headline);
    QFETCH(double, output);
    QFETCH(double, dt);
    QFETCH(bool, recent);
    QFETCH(double, next);
    // The powers bring rounding errors, so the difference is held to an absolute tolerance, which
    // also suits the row that expects 0.
    QVERIFY(std::abs(nextHeadline(headline, output, dt, recent) - next) < 1e-9);
}

// Several rows start from a copy of an earlier one, so a change to the inputs of offline or
// streaming also reaches the rows built from them.
void StatusTitleTest::title_data()
{
    QTest::addColumn<TitleInputs>("inputs");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<TitleTint>("moneyTint");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("accessibility");

    TitleInputs offline;
    offline.state = BarState::offline;
    offline.stale = true;
    QTest::newRow("offline") << offline << u"⚠︎ --"_qs << TitleTint::normal
                             << u"Velvora · LiteLLM output tok/s · no completed logs yet"_qs
                             << u"offline, no recent output rate"_qs;

    // Ages and spans are cut, not rounded: 60.7 shows as 60s and 3.9 as 3s. At 5.50 per hour the
    // money is red; the next row's 1.00 makes it orange.
    TitleInputs streaming;
    streaming.state = BarState::streaming;
    streaming.headline = 1234;
    streaming.hasRecentLogs = true;
    streaming.span = 60.7;
    streaming.logAge = 3.9;
    streaming.showMoney = true;
    streaming.perHour = 5.5;
    QTest::newRow("streaming, red money")
        << streaming << u"⚡︎ 1.2k tok/s out · $5.50/hr"_qs << TitleTint::red
        << u"Velvora · LiteLLM output tok/s · 60s window · $5.50/hr · newest log 3s ago"_qs
        << u"1.2k tokens per second output, $5.50 per hour"_qs;

    // Failing polls swap the bolt for a warning sign but keep the rate on show. Of the texts, only
    // the accessibility one says that the proxy is offline.
    TitleInputs stale = streaming;
    stale.stale = true;
    stale.perHour = 1.0;
    stale.logAge = 20.2;
    QTest::newRow("streaming while polls fail")
        << stale << u"⚠︎ 1.2k tok/s out · $1.00/hr"_qs << TitleTint::orange
        << u"Velvora · LiteLLM output tok/s · 60s window · $1.00/hr · newest log 20s ago"_qs
        << u"1.2k tokens per second output, $1.00 per hour, proxy offline, newest log 20s ago"_qs;

    // 3.25 appears as 3.2, not 3.3. The tooltip names a 300s window although span is 60, since the
    // figure shown is the five-minute average.
    TitleInputs average;
    average.state = BarState::average;
    average.fiveOutput = 3.25;
    average.hasRecentLogs = true;
    average.span = 60;
    average.logAge = 40;
    QTest::newRow("average without money")
        << average << u"· 3.2 tok/s out avg"_qs << TitleTint::normal
        << u"Velvora · LiteLLM output tok/s · 300s window · newest log 40s ago"_qs
        << u"five-minute average 3.2 tokens per second output, newest log 40s ago"_qs;

    // What is wrong reaches the tooltip (and, through the title, a terminal).
    TitleInputs noKey = offline;
    // The problem adds a line to the tooltip and leaves the title and the accessibility text as in
    // the offline row.
    noKey.problem = u"No LITELLM_API_KEY in /home/u/.corvane/.env (the default key file) — …"_qs;
    QTest::newRow("offline for a reason")
        << noKey << u"⚠︎ --"_qs << TitleTint::normal
        << u"Velvora · LiteLLM output tok/s · no completed logs yet\n⚠︎ No LITELLM_API_KEY in "
           "/home/u/.corvane/.env (the default key file) — …"_qs
        << u"offline, no recent output rate"_qs;
    // The hint comes before the problem in the tooltip. It is taken from firstRunHint(), so a new
    // wording does not break the row.
    TitleInputs firstRun = noKey;
    firstRun.unconfigured = true;
    QTest::newRow("first run")
        << firstRun << u"⚠︎ --"_qs << TitleTint::normal
        << u"Velvora · LiteLLM output tok/s · no completed logs yet\n"_qs + firstRunHint() +
               u"\n⚠︎ No LITELLM_API_KEY in /home/u/.corvane/.env (the default key file) — …"_qs
        << u"offline, no recent output rate"_qs;

    TitleInputs waking;
    waking.state = BarState::waiting;
    waking.waking = true;
    QTest::newRow("waking") << waking << u"waking"_qs << TitleTint::normal
                            << u"Velvora · LiteLLM output tok/s · no completed logs yet"_qs
                            << u"waiting for recent LiteLLM logs"_qs;

    // The state is left at its default, which gives the idle title. A span of 75.9 shows as 75s,
    // so here the window does follow the span.
    TitleInputs idle;
    idle.hasRecentLogs = true;
    idle.span = 75.9;
    idle.logAge = 16;
    QTest::newRow("idle") << idle << u"idle"_qs << TitleTint::normal
                          << u"Velvora · LiteLLM output tok/s · 75s window · newest log 16s ago"_qs
                          << u"idle, newest log 16s ago"_qs;
}

void StatusTitleTest::title()
{
    QFETCH(TitleInputs, inputs);
    QFETCH(QString, plain);
    QFETCH(TitleTint, moneyTint);
    QFETCH(QString, toolTip);
    QFETCH(QString, accessibility);
    const StatusTitle title = statusTitle(inputs);
    QCOMPARE(title.plain, plain);
    QCOMPARE(title.moneyTint, moneyTint);
    // The glyph's tint has no column, as it follows from the inputs: orange for streaming that is
    // not stale, otherwise normal.
    QCOMPARE(title.glyphTint,
             inputs.state == BarState::streaming && !inputs.stale ? TitleTint::orange : TitleTint::normal);
    QCOMPARE(statusToolTip(inputs), toolTip);
    QCOMPARE(accessibilityValue(inputs), accessibility);
    // A concrete problem goes ahead of the first-run hint; with neither, the text is empty.
    QCOMPARE(title.problem, inputs.problem.value_or(inputs.unconfigured ? firstRunHint() : QString()));
}

void StatusTitleTest::currentRateRow_data()
{
    QTest::addColumn<TitleInputs>("inputs");
    QTest::addColumn<QString>("row");
    TitleInputs quiet;
    QTest::newRow("no recent logs") << quiet << u"Now: no requests finished in the last minute"_qs;
    TitleInputs streaming;
    streaming.state = BarState::streaming;
    streaming.hasRecentLogs = true;
    streaming.headline = 581;
    streaming.uncached = 1510;
    streaming.showMoney = true;
    streaming.perHour = 3.2;
    QTest::newRow("the title's figure, named")
        << streaming << u"Now: 581 tok/s out · 1.5k tok/s uncached · $3.20/hr"_qs;
    // perHour stays at 3.2, so it is showMoney alone that removes the amount.
    TitleInputs unbilled = streaming;
    unbilled.showMoney = false;
    QTest::newRow("no money where the title shows none")
        << unbilled << u"Now: 581 tok/s out · 1.5k tok/s uncached"_qs;
}

void StatusTitleTest::currentRateRow()
{
    QFETCH(TitleInputs, inputs);
    QFETCH(QString, row);
    // The :: is needed: inside the class the plain name finds this slot, which takes no arguments,
    // and not the function under test.
    QCOMPARE(::currentRateRow(inputs), row);
}

void StatusTitleTest::moneyRule()
{
    // This call meets every condition. Each refusal below changes one of its arguments, so a
    // failure points to a single condition.
    QVERIFY(moneyShown(true, false, BarState::streaming, 0.01));
    QVERIFY(moneyShown(true, false, BarState::average, 0.01));
    QVERIFY(!moneyShown(true, true, BarState::streaming, 0.01)); // the proxy bills nothing
    QVERIFY(!moneyShown(false, false, BarState::streaming, 0.01));
    QVERIFY(!moneyShown(true, false, BarState::idle, 0.01));
    QVERIFY(!moneyShown(true, false, BarState::streaming, 0));
}

void StatusTitleTest::proxyStatus_data()
{
    QTest::addColumn<ProxyHealth>("health");
    QTest::addColumn<QString>("line");
    // With now fixed at 1000 the other times read as ages: 998.7 is 1.3 s ago and shows as 1s.
    ProxyHealth base;
    base.now = 1000;
    base.baseURL = u"http://proxy.example:4000"_qs;

    ProxyHealth polled = base;
    polled.lastSuccess = 998.7;
    QTest::newRow("polled") << polled << u"LiteLLM · proxy.example · polled 1s ago"_qs;
    ProxyHealth noHost = polled;
    noHost.baseURL = u"not a url"_qs;
    QTest::newRow("host unknown") << noHost << u"LiteLLM · ? · polled 1s ago"_qs;
    QTest::newRow("connecting") << base << u"Connecting to LiteLLM…"_qs;
    ProxyHealth waking = polled;
    waking.warmingUp = true;
    QTest::newRow("waking") << waking << u"Waking up · waiting for fresh logs"_qs;
    ProxyHealth reconnecting = polled;
    reconnecting.reconnecting = true;
    reconnecting.lastError = u"LiteLLM returned HTTP 500"_qs;
    reconnecting.secondsToNextAttempt = 3;
    QTest::newRow("reconnecting") << reconnecting << u"Reconnecting · next try 3s"_qs;
    // The streak takes the place of the countdown, though the 3 s to the next try are still set.
    ProxyHealth confirming = reconnecting;
    confirming.recoverStreak = 2;
    QTest::newRow("confirming") << confirming << u"Reconnecting · confirming recovery 2/3"_qs;
    // reconnecting is still set, yet the error takes the line. A last success at 940 is 60 s
    // before now.
    ProxyHealth auth = reconnecting;
    auth.lastError = u"auth rejected (HTTP 401) — check LITELLM_API_KEY in /h/.env"_qs;
    auth.lastSuccess = 940;
    QTest::newRow("auth rejected beats reconnecting")
        << auth
        << u"⚠︎ auth rejected (HTTP 401) — check LITELLM_API_KEY in /h/.env · last good poll 60s ago"_qs;
    ProxyHealth errorOnly = base;
    errorOnly.lastError = u"Connection refused"_qs;
    QTest::newRow("error, never a good poll") << errorOnly << u"⚠︎ Connection refused"_qs;
    ProxyHealth recovered = polled;
    // The note still shows 15 s after the recovery and is gone at 20 s, when the ordinary polled
    // line returns.
    recovered.recoveredAt = 985;
    QTest::newRow("recovered note") << recovered << u"Reconnected ✓"_qs;
    recovered.recoveredAt = 980;
    QTest::newRow("recovered note expired") << recovered << u"LiteLLM · proxy.example · polled 1s ago"_qs;
    // Left from before the setting changed; nothing is polled now.
    for (const ProxyHealth &before : {polled, reconnecting, waking}) {
        // Only the URL fields change. The good poll and the reconnecting or warming-up flag stay
        // set, so the row shows that the URL error is put before them.
        ProxyHealth badURL = before;
        badURL.baseURL.clear();
        badURL.baseURLError = u"Invalid base URL \"htp://proxy\": …"_qs;
        QTest::addRow("invalid base URL beats %s", before.reconnecting ? "reconnecting"
                                                   : before.warmingUp  ? "waking"
                                                                       : "a good poll")
            << badURL << u"⚠︎ Invalid base URL \"htp://proxy\": …"_qs;
    }
    // 989.5 is 10.5 s ago, just past the limit, and the age is cut to 10s.
    ProxyHealth late = base;
    late.lastSuccess = 989.5;
    QTest::newRow("no poll for over 10 s")
        << late << u"⚠︎ waiting for proxy · last good poll 10s ago"_qs;
}

void StatusTitleTest::proxyStatus()
{
    QFETCH(ProxyHealth, health);
    QFETCH(QString, line);
    QCOMPARE(::proxyStatus(health), line);
}

void StatusTitleTest::statusBarClass_data()
{
    QTest::addColumn<BarState>("state");
    QTest::addColumn<bool>("waking");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<double>("perHour"); // 0: no money suffix
    QTest::addColumn<QString>("stateWord");
    QTest::addColumn<QString>("className");
    // The columns hold QString, so the literals are converted here. The streamed values must match
    // the columns above in order and type.
    const auto row = [](const char *name, BarState state, bool waking, bool stale, double perHour,
                        const char *stateWord, const char *className) {
        QTest::newRow(name) << state << waking << stale << perHour << QString::fromLatin1(stateWord)
                            << QString::fromLatin1(className);
    };
    // stale is set here too, but offline wins over it in both words.
    row("offline", BarState::offline, false, true, 0, "offline", "offline");
    row("waiting", BarState::waiting, false, false, 0, "waiting", "waiting");
    row("waking after sleep", BarState::waiting, true, false, 0, "waking", "waking");
    row("streaming", BarState::streaming, false, false, 0, "streaming", "streaming");
    row("streaming at $4.99/hr", BarState::streaming, false, false, 4.99, "streaming", "streaming");
    // Five dollars is the limit itself and already counts as expensive. Only the class changes;
    // the state word stays streaming.
    row("streaming at $5/hr", BarState::streaming, false, false, 5, "streaming", "expensive");
    row("streaming, proxy stale", BarState::streaming, false, true, 0, "stale", "stale");
    row("stale stays stale even when dear", BarState::streaming, false, true, 9, "stale", "stale");
    row("average", BarState::average, false, false, 0, "average", "average");
    row("average at $12/hr", BarState::average, false, false, 12, "average", "expensive");
    row("idle", BarState::idle, false, false, 0, "idle", "idle");
}

void StatusTitleTest::statusBarClass()
{
    QFETCH(BarState, state);
    QFETCH(bool, waking);
    QFETCH(bool, stale);
    QFETCH(double, perHour);
    TitleInputs in;
    in.state = state;
    in.waking = waking;
    in.stale = stale;
    in.headline = 20;
    in.fiveOutput = 20;
    in.hasRecentLogs = true;
    in.span = 60;
    in.showMoney = perHour > 0;
    in.perHour = perHour;
    // titleClass takes the finished title as well as the inputs, so statusTitle has to run first,
    // on the same inputs.
    const StatusTitle title = statusTitle(in);
    // QTEST fetches the expected value from the named column itself, so these two columns need no
    // QFETCH.
    QTEST(titleState(in), "stateWord");
    QTEST(titleClass(in, title), "className");
}

QTEST_GUILESS_MAIN(StatusTitleTest)
#include "tst_statustitle.moc"
