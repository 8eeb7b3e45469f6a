// SPDX-License-Identifier: MIT
#include "alerts/spikenotifier.h"
#include "app/appdelegate.h"
#include "core/config.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "platform/headless/headlessstatusitem.h"
#include "platform/headless/quietnotificationcenter.h"
#include "platform/scheduler.h"
#include "support/exposition.h"
#include "support/manualclock.h"
#include "support/simhome.h"

#include <QJsonArray>
#include <QJsonDocument>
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

// Grants permission and records the identifier of every delivery.
class RecordingCenter final : public NotificationCenter
{
public:
    QStringList identifiers;

    void readPermission(std::function<void(NotificationPermission)> done) override
    {
        QMetaObject::invokeMethod(
            this, [done] { done(NotificationPermission::authorized); }, Qt::QueuedConnection);
    }
    void requestPermission(std::function<void(bool)> done) override
    {
        QMetaObject::invokeMethod(
            this, [done] { done(true); }, Qt::QueuedConnection);
    }
    void deliver(const QString &identifier, const QString &, const QString &,
                 std::function<void(std::optional<QString>)>) override
    {
        identifiers << identifier;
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
    void wakeKeepsItsWarmUpWhenTheClockIsSetBack();
    void budgetsFollowTheDisplayTickAndAlertOnce();
    void metricsAreTheStatisticsFigures();
    void titleObserverHearsEachChangeOnce();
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
    // Rows after a pause may be a batch the proxy wrote at once: the window
    // moves on once a poll has checked every band for the rest of it.
    f.pollOnce();
    f.pollOnce();
    RateWindow window = f.delegate.windowSpan(now);
    QCOMPARE(window.end, now - 1);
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

// NTP sets a fast clock back just after a wake: the wake is still half a
// minute ago, not in the future, and the warm-up goes on.
void AppDelegateTest::wakeKeepsItsWarmUpWhenTheClockIsSetBack()
{
    Fixture f;
    f.pollOnce();
    f.addMinuteOfOutput();
    f.delegate.refresh(std::nullopt, 100, false);
    f.delegate.handleWake();
    f.clock.setWall(f.clock.now() - 30);
    f.delegate.litellm().poll(); // where the source notices the step
    QCOMPARE(f.delegate.wokeAt(), f.clock.now());
    f.delegate.refresh(std::nullopt, 101, false);
    QCOMPARE(f.item.title().plain, QStringLiteral("waking"));
}

void AppDelegateTest::budgetsFollowTheDisplayTickAndAlertOnce()
{
    Fixture f;
    f.home.config().setDailyBudget(100);
    const QString today = DayKey::dayKey(f.clock.now());
    f.history.applyLoaded({{today, DayRec(1000, 250, 90, 10)}}, std::nullopt, false);
    RecordingCenter center;
    // A controller that has polled, sees a minute of output (7.2 $/hr) and may post.
    const auto running = [&](AppMode mode) {
        auto controller = std::make_unique<AppDelegate>(
            AppServices{f.home.config(), f.clock, f.item, center, nullptr, {}, {}, 1}, f.history, mode);
        QSignalSpy done(&controller->litellm(), &LiteLLMSource::fastPollFinished);
        controller->litellm().forcePoll();
        if (!done.wait(5000))
            return controller; // the caller finds no good poll
        const Instant now = f.clock.now();
        QJsonArray rows;
        for (int i = 0; i < 6; ++i)
            rows.append(row(u"r%1"_qs.arg(i), now - 60 + 10 * i, now - 51 + 10 * i, 100, 300, 0.02));
        controller->litellm().ingest(rows, now);
        if (!mode.once) {
            controller->refresh(std::nullopt, 100, false);
            if (!QTest::qWaitFor([&] { return controller->notifications().authorized(); }, 5000))
                return controller; // the caller finds no permission
        }
        return controller;
    };

    auto first = running(AppMode{});
    QVERIFY(first->litellm().lastSuccess());
    QVERIFY(first->notifications().authorized());
    const LiveRates rates = first->liveRates(first->windowSpan(f.clock.now()));
    const QList<BudgetStatus> statuses = first->budgetStatuses(rates);
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses[0].spent, 90.0);
    const double hoursLeft =
        (DayKey::startOfDay(f.clock.now()) + DayKey::secondsPerDay - f.clock.now()) / 3600;
    QCOMPARE(statuses[0].projected, 90 + 7.2 * hoursLeft);
    QCOMPARE(statuses[0].level, BudgetLevel::critical);
    first->refresh(std::nullopt, 101, false);
    first->refresh(std::nullopt, 102, false);
    QCOMPARE(center.identifiers, QStringList{u"budget-day"_qs});

    // A restart on the same day with the same budget stays quiet.
    first.reset();
    auto second = running(AppMode{});
    QVERIFY(second->notifications().authorized());
    second->refresh(std::nullopt, 101, false);
    QCOMPARE(center.identifiers, QStringList{u"budget-day"_qs});
    second.reset();

    // Once mode never posts, even for a budget it has not seen.
    f.home.config().setDailyBudget(92);
    auto once = running(AppMode{.once = true});
    once->refresh(std::nullopt, 101, false);
    QCOMPARE(center.identifiers, QStringList{u"budget-day"_qs});
    once.reset();

    auto third = running(AppMode{});
    QVERIFY(third->notifications().authorized());
    third->refresh(std::nullopt, 101, false);
    QCOMPARE(center.identifiers, (QStringList{u"budget-day"_qs, u"budget-day"_qs}));
}

// With time standing still, a scrape and the statistics document see the
// same moment: every figure they share must be the same double.
void AppDelegateTest::metricsAreTheStatisticsFigures()
{
    Fixture f;
    f.delegate.litellm().setOnCredit([&f](const Req &request, double tokens, double spend, bool resnapshot) {
        f.history.credit(request, tokens, spend, resnapshot);
    });
    f.pollOnce();
    f.addMinuteOfOutput();
    f.history.accrueModels(f.delegate.litellm());
    const Exposition::Parsed metrics = Exposition::parse(f.delegate.dashboardMetricsText());
    QVERIFY2(metrics.error.isEmpty(), qPrintable(metrics.error));
    const QJsonObject stats = QJsonDocument::fromJson(f.delegate.dashboardStatsJSON()).object();
    const QJsonObject live = stats[u"live"_qs].toObject();
    QVERIFY(live[u"tokPerSec"_qs].toDouble() > 0);
    QCOMPARE(Exposition::value(metrics, "velvora_tokens_per_second"), live[u"tokPerSec"_qs].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_spend_dollars_per_hour"), live[u"perHour"_qs].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_proxy_up"), live[u"offline"_qs].toBool() ? 0.0 : 1.0);
    QCOMPARE(Exposition::value(metrics, "velvora_polls_total"), 1.0);
    QCOMPARE(Exposition::value(metrics, "velvora_poll_failures_total"), 0.0);
    const QJsonObject day = stats[u"ranges"_qs][u"1 Day"_qs].toObject();
    QCOMPARE(Exposition::value(metrics, "velvora_today_tokens"), day[u"tokens"_qs].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_today_spend_dollars"), day[u"spend"_qs].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_today_requests"), day[u"requests"_qs].toDouble());
    const QJsonArray apps = day[u"apps"_qs].toArray();
    const QJsonArray models = day[u"models"_qs].toArray();
    // The live requests were credited to today's sources; the day's totals
    // and models come later from the proxy's daily report and the model fold.
    QVERIFY(!apps.isEmpty());
    for (const QJsonValue app : apps) {
        const QMap<QByteArray, QString> labels{{"source", app[u"name"_qs].toString()}};
        QCOMPARE(Exposition::value(metrics, "velvora_today_source_tokens", labels),
                 app[u"tokens"_qs].toDouble());
        QCOMPARE(Exposition::value(metrics, "velvora_today_source_spend_dollars", labels),
                 app[u"spend"_qs].toDouble());
    }
    for (const QJsonValue model : models) {
        const QMap<QByteArray, QString> labels{{"model", model[u"name"_qs].toString()}};
        QCOMPARE(Exposition::value(metrics, "velvora_today_model_tokens", labels),
                 model[u"tokens"_qs].toDouble());
        QCOMPARE(Exposition::value(metrics, "velvora_today_model_spend_dollars", labels),
                 model[u"spend"_qs].toDouble());
    }
}

void AppDelegateTest::titleObserverHearsEachChangeOnce()
{
    Fixture f;
    QList<TitleChange> changes;
    f.delegate.setTitleObserver([&changes](const TitleChange &change) { changes.append(change); });
    f.delegate.refresh(std::nullopt, 100, false); // no good poll yet: offline
    f.delegate.refresh(std::nullopt, 101, false); // the same title: no line
    f.pollOnce();
    f.addMinuteOfOutput();
    f.delegate.refresh(std::nullopt, 102, false);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(titleClass(changes[0].inputs, changes[0].title), u"offline"_qs);
    QCOMPARE(changes[1].title.plain, f.item.title().plain);
    QCOMPARE(changes[1].toolTip, f.item.toolTip());
    QCOMPARE(titleState(changes[1].inputs), u"streaming"_qs);
    const QJsonObject line = QJsonDocument::fromJson(titleChangeJson(changes[1])).object();
    QCOMPARE(line[u"text"_qs].toString(), f.item.title().plain);
    QCOMPARE(line[u"tooltip"_qs].toString(), f.item.toolTip());
    const QJsonObject stats = QJsonDocument::fromJson(f.delegate.dashboardStatsJSON()).object();
    QCOMPARE(line[u"tokPerSec"_qs].toDouble(), stats[u"live"_qs][u"tokPerSec"_qs].toDouble());
    QCOMPARE(line[u"perHour"_qs].toDouble(), stats[u"live"_qs][u"perHour"_qs].toDouble());
    QCOMPARE(line[u"headlineTokPerSec"_qs].toDouble(), f.delegate.headlineEMA());
}

QTEST_GUILESS_MAIN(AppDelegateTest)
#include "tst_appdelegate.moc"
