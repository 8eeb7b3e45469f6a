// SPDX-License-Identifier: MIT
#include "live/litellmsource.h"
#include "live/ratewindow.h"
#include "livetesting.h"
#include "sim/trafficgenerator.h"
#include "support/simhome.h"
#include "support/temphome.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace LiveTesting;

namespace {

// A request as both sides can name it: the proxy's rows carry no id a credit could show.
QString identity(Instant start)
{
    return QString::number(start, 'f', 3);
}

// A live source polling the proxy every second, with what it credited.
struct Watcher
{
    Watcher(Config &config, const Clock &clock) : source(config, clock)
    {
        source.setRandomSource([] { return PollRules::jitterRange / 2; });
        source.setOnCredit([this](const Req &req, double tokens, double, bool resnapshot) {
            if (!resnapshot)
                ++firstCredits[identity(req.start)];
            credited[identity(req.start)] += tokens;
        });
    }

    LiteLLMSource source;
    QSignalSpy fastDone{&source, &LiteLLMSource::fastPollFinished};
    QHash<QString, int> firstCredits;
    QHash<QString, double> credited;
};

// Busy traffic of short requests, all of it made while the watchers look.
SimOptions steadyTraffic()
{
    SimOptions options;
    options.seed = 5;
    options.requestsPerSecond = 12;
    options.durationMedian = 4;
    options.durationTail = 60;
    options.historyDays = 0;
    options.trafficFromStart = true;
    return options;
}

// Two watchers of one proxy: one on the proxy's own time, one on a machine
// whose wall clock the test sets; both take the same polls.
struct Fixture
{
    ManualClock clock{t0};
    OffsetClock setClock{clock};
    SimHome home{steadyTraffic(), &clock};
    Watcher steady{home.config(), clock};
    Watcher stepped{home.config(), setClock};

    // One second of the controller's timer on both.
    bool pollBoth()
    {
        const qsizetype steadyBefore = steady.fastDone.size();
        const qsizetype steppedBefore = stepped.fastDone.size();
        steady.source.poll();
        stepped.source.poll();
        return QTest::qWaitFor(
            [&] {
                return steady.fastDone.size() > steadyBefore && stepped.fastDone.size() > steppedBefore &&
                       !steady.source.deepBusy() && !stepped.source.deepBusy();
            },
            20'000);
    }
};

} // namespace

class ClockStepsTest : public QObject
{
    Q_OBJECT

private slots:
    void setRightAgain_data();
    void setRightAgain();
    void rowsStampedAheadDoNotStandForTheNewest();
};

void ClockStepsTest::setRightAgain_data()
{
    QTest::addColumn<double>("startOffset"); // the set clock's offset at start
    QTest::addColumn<int>("stepAt");         // second of the run it is set away; -1: never
    QTest::addColumn<double>("stepOffset");  // how far away
    QTest::addColumn<int>("rightAt");        // second of the run it is set right
    // A dual-boot machine's clock set a day or an hour forward, put right by NTP 30 s later.
    QTest::newRow("a day ahead for 30 s") << 0.0 << 60 << 86'400.0 << 90;
    QTest::newRow("an hour ahead for 30 s") << 0.0 << 60 << 3'600.0 << 90;
    // Started with the clock an hour fast, then set back once.
    QTest::newRow("an hour fast from the start, set back") << 3'600.0 << -1 << 0.0 << 60;
    QTest::newRow("an hour behind for 30 s") << 0.0 << 60 << -3'600.0 << 90;
}

// Whichever way the wall clock was set and set right, the source tracks the
// proxy again on the polls right after, exactly as one whose clock never
// moved, and every request is credited exactly once.
void ClockStepsTest::setRightAgain()
{
    QFETCH(double, startOffset);
    QFETCH(int, stepAt);
    QFETCH(double, stepOffset);
    QFETCH(int, rightAt);
    Fixture f;
    f.setClock.setOffset(startOffset);
    const int seconds = rightAt + 120;
    int windowsCompared = 0;
    double rates = 0;
    double expectedRates = 0;
    for (int second = 0; second < seconds; ++second) {
        if (second == stepAt)
            f.setClock.setOffset(stepOffset);
        if (second == rightAt)
            f.setClock.setOffset(0);
        QVERIFY2(f.pollBoth(), qPrintable(QString::number(second)));
        QCOMPARE(f.stepped.source.lastError(), std::nullopt);
        // The first poll after the clock is set right reads what the wrong
        // clock missed; from the next on the two agree, but for which bands
        // each happened to check last (each reads a row in an older band up
        // to an eighth of its age after it was written).
        if (second >= rightAt + 2) {
            const Instant now = f.clock.now();
            const RateWindow expected = windowSpan(f.steady.source, std::nullopt, now);
            const RateWindow window = windowSpan(f.stepped.source, std::nullopt, now);
            const QString at = QStringLiteral("second %1").arg(second);
            QVERIFY2(expected.hasRecentLogs, qPrintable(at));
            QVERIFY2(window.hasRecentLogs, qPrintable(at));
            QVERIFY2(std::abs(window.end - expected.end) < 1, qPrintable(at));
            const double rate = liveRates(f.stepped.source, window).output();
            const double expectedRate = liveRates(f.steady.source, expected).output();
            QVERIFY2(expectedRate > 0, qPrintable(at));
            QVERIFY2(std::abs(rate / expectedRate - 1) < 0.2,
                     qPrintable(at + QStringLiteral(": %1 tok/s, %2 expected").arg(rate).arg(expectedRate)));
            rates += rate;
            expectedRates += expectedRate;
            ++windowsCompared;
        }
        f.clock.advance(1);
    }
    QCOMPARE(windowsCompared, 118);
    QVERIFY2(std::abs(rates / expectedRates - 1) < 0.02, qPrintable(QString::number(rates / expectedRates)));

    // Every request whose row was written half a minute before the end is
    // credited once with its tokens, and nothing else is. Requests are known
    // by their start, which a few share.
    const Instant end = f.clock.now() - 1;
    TrafficGenerator generator(steadyTraffic().seed, steadyTraffic().requestsPerSecond,
                               DurationShape{steadyTraffic().durationMedian, steadyTraffic().durationTail});
    generator.setFirstStart(t0);
    QHash<QString, int> logged;    // requests that stand for one
    QHash<QString, int> written;   // those of them written by then
    QHash<QString, double> tokens; // the tokens of those
    generator.forEachStartingIn(t0, end, [&](const GeneratedRequest &request) {
        // A failure that cost nothing stands for no request.
        if (request.failed && request.spend <= 0)
            return;
        const QString id = identity(request.start);
        ++logged[id];
        if (request.finalAt(end - 30)) {
            ++written[id];
            tokens[id] += request.prompt + request.completion;
        }
    });
    for (const Watcher *watcher : {&f.steady, &f.stepped}) {
        const QString who = watcher == &f.steady ? QStringLiteral("steady: ") : QStringLiteral("set: ");
        for (auto it = watcher->firstCredits.cbegin(); it != watcher->firstCredits.cend(); ++it)
            QVERIFY2(it.value() <= logged.value(it.key()), qPrintable(who + it.key()));
        qsizetype requests = 0;
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            requests += it.value();
            if (it.value() < logged.value(it.key()))
                continue; // one of those sharing the start may not be written yet
            QVERIFY2(watcher->firstCredits.value(it.key()) == it.value(), qPrintable(who + it.key()));
            QCOMPARE(watcher->credited.value(it.key()), tokens.value(it.key()));
        }
        QVERIFY2(requests > 1000, qPrintable(who + QString::number(requests)));
    }
}

// A proxy on the same machine stamps its rows by the same clock: rows read
// while it was a day ahead end a day in the future once it is set right.
// They must not stand for the newest row, whose age between two writes tells
// how far behind a batch-writing proxy's log runs.
void ClockStepsTest::rowsStampedAheadDoNotStandForTheNewest()
{
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    ManualClock clock(t0 + 86'400);
    LiteLLMSource source(config, clock);
    int number = 0;
    // The requests of the last `seconds`, one a second, ending up to `age` seconds ago.
    const auto write = [&](double seconds, double age) {
        QList<SpendRow> rows;
        for (double ago = age; ago < age + seconds; ++ago) {
            Req req;
            req.end = clock.now() - ago;
            req.start = req.genStart = req.end - 2;
            req.prompt = 10;
            req.completion = 5;
            rows.append({QString::number(++number), req});
        }
        source.ingest(rows, clock.now());
    };
    write(10, 1);
    clock.setWall(t0);
    // Every 10 s a write of the rows that ended since the last.
    for (int i = 0; i < 5; ++i) {
        clock.advance(10);
        write(10, 0);
    }
    QCOMPARE(source.expectedLogLag(clock.now()), 10.0);
    QCOMPARE(source.newestReadWhole(clock.now()), std::optional(clock.now()));
}

QTEST_GUILESS_MAIN(ClockStepsTest)
#include "tst_clocksteps.moc"
