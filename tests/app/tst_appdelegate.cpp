#include "app/appdelegate.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "platform/headless/headlessstatusitem.h"
#include "platform/headless/quietnotificationcenter.h"
#include "platform/scheduler.h"
#include "support/manualclock.h"
#include "support/simhome.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

QString stamp(Instant t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), Qt::UTC).toString(Qt::ISODateWithMs);
}

// One completed spend-log row as the proxy sends it.
QJsonObject row(const QString &id, Instant start, Instant end, int prompt, int completion, double spend)
{
    return QJsonObject{{QStringLiteral("request_id"), id},
                       {QStringLiteral("startTime"), stamp(start)},
                       {QStringLiteral("endTime"), stamp(end)},
                       {QStringLiteral("completionStartTime"), stamp(start + 0.5)},
                       {QStringLiteral("prompt_tokens"), prompt},
                       {QStringLiteral("completion_tokens"), completion},
                       {QStringLiteral("total_tokens"), prompt + completion},
                       {QStringLiteral("spend"), spend},
                       {QStringLiteral("model"), QStringLiteral("claude-sonnet-4-5")},
                       {QStringLiteral("status"), QStringLiteral("success")}};
}

// A controller on a simulated proxy that logs only what the test adds, with
// time that moves only when the test says so.
struct Fixture
{
    ManualClock clock;
    SimHome home{SimOptions{.requestsPerSecond = 0}, &clock};
    QtScheduler scheduler;
    HistoryStore history{home.config().historyFilePath(), home.config(), clock, scheduler, false};
    HeadlessStatusItem item;
    QuietNotificationCenter center;
    AppDelegate delegate{AppServices{home.config(), clock, item, center, nullptr, {}, {}, 1}, history,
                         AppMode{}};

    // One good fast poll, so the proxy counts as reachable now.
    void pollOnce()
    {
        QSignalSpy done(&delegate.litellm(), &LiteLLMSource::fastPollFinished);
        delegate.litellm().forcePoll();
        QVERIFY(done.wait(5000));
        QVERIFY(delegate.litellm().lastSuccess());
    }
    // Steady output: 30 tok/s over the last minute, 0.02 dollars.
    void addMinuteOfOutput()
    {
        const Instant now = clock.now();
        QJsonArray rows;
        for (int i = 0; i < 6; ++i)
            rows.append(
                row(QStringLiteral("r%1").arg(i), now - 60 + 10 * i, now - 51 + 10 * i, 100, 300, 0.02));
        delegate.litellm().ingest(rows, now);
    }
};

} // namespace

class AppDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void firstTickShowsTheOutputAtOnce();
    void droppingOutOfStreamingWaitsForTheSecondTick();
    void staleProxyKeepsStreamingWithWarning();
    void noGoodPollIsOffline();
    void wakeStartsOverWithWaking();
};

void AppDelegateTest::firstTickShowsTheOutputAtOnce()
{
    Fixture f;
    f.pollOnce();
    f.addMinuteOfOutput();
    f.delegate.refresh(std::nullopt, 100, false);
    QCOMPARE(f.delegate.barState(), BarState::streaming);
    QVERIFY(f.delegate.headlineEMA() > 0);
    QVERIFY2(f.item.title().plain.startsWith(QStringLiteral("\u26A1\uFE0E ")),
             qPrintable(f.item.title().plain));
    QVERIFY2(f.item.title().plain.endsWith(QStringLiteral("/hr")), qPrintable(f.item.title().plain));
    QCOMPARE(f.delegate.lastStatusTitle(), f.item.title().plain);
    QCOMPARE(f.item.accessibilityLabel(), QStringLiteral("Velvora"));
}

void AppDelegateTest::droppingOutOfStreamingWaitsForTheSecondTick()
{
    Fixture f;
    f.pollOnce();
    f.addMinuteOfOutput();
    f.delegate.refresh(std::nullopt, 100, false);
    QCOMPARE(f.delegate.barState(), BarState::streaming);

    // Two minutes later only a request without output has completed: the
    // window ends at it and holds no output, so the headline decays.
    f.clock.advance(120);
    f.pollOnce();
    const Instant now = f.clock.now();
    f.delegate.litellm().ingest(QJsonArray{row(QStringLiteral("quiet"), now - 2, now - 1, 10, 0, 0)}, now);
    RateWindow window = f.delegate.windowSpan(now);
    f.delegate.refresh(window, 110, false); // headline far below the floor now
    const BarState first = f.delegate.barState();
    QCOMPARE(first, BarState::streaming); // the candidate waits
    f.delegate.refresh(window, 110.5, false);
    QCOMPARE(f.delegate.barState(), BarState::streaming); // only 0.5 s later
    f.delegate.refresh(window, 111, false);
    // The five-minute average still holds the earlier output.
    QCOMPARE(f.delegate.barState(), BarState::average);
    QVERIFY2(f.item.title().plain.startsWith(QStringLiteral("· ")), qPrintable(f.item.title().plain));
}

void AppDelegateTest::staleProxyKeepsStreamingWithWarning()
{
    Fixture f;
    f.pollOnce();
    f.addMinuteOfOutput();
    f.delegate.refresh(std::nullopt, 100, false);
    // Eleven seconds without a good poll; the logs are still recent.
    f.clock.advance(11);
    f.delegate.refresh(std::nullopt, 111, false);
    QCOMPARE(f.delegate.barState(), BarState::streaming);
    QVERIFY2(f.item.title().plain.startsWith(QStringLiteral("\u26A0\uFE0E ")),
             qPrintable(f.item.title().plain));
    QVERIFY(f.item.accessibilityValue().contains(QStringLiteral(", proxy offline")));
}

void AppDelegateTest::noGoodPollIsOffline()
{
    Fixture f;
    f.delegate.refresh(std::nullopt, 100, false);
    QCOMPARE(f.delegate.barState(), BarState::offline);
    QCOMPARE(f.item.title().plain, QStringLiteral("\u26A0\uFE0E --"));
    QCOMPARE(f.delegate.proxyStatus(f.delegate.windowSpan(f.clock.now())),
             QStringLiteral("Connecting to LiteLLM…"));
}

void AppDelegateTest::wakeStartsOverWithWaking()
{
    Fixture f;
    f.pollOnce();
    f.addMinuteOfOutput();
    f.delegate.refresh(std::nullopt, 100, false);
    f.clock.advance(1);
    f.delegate.handleWake();
    QCOMPARE(f.delegate.wokeAt(), f.clock.now());
    QCOMPARE(f.item.title().plain, QStringLiteral("waking"));
    QCOMPARE(f.delegate.proxyStatus(f.delegate.windowSpan(f.clock.now())),
             QStringLiteral("Waking up · waiting for fresh logs"));
}

QTEST_GUILESS_MAIN(AppDelegateTest)
#include "tst_appdelegate.moc"
