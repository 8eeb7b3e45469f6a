// SPDX-License-Identifier: MIT
#include "alerts/budgetnotifier.h"
#include "alerts/budgetrule.h"
#include "core/config.h"
#include "platform/notificationcenter.h"
#include "support/manualclock.h"
#include "support/temphome.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

// Records every delivery; permission is the rig's business.
class FakeCenter final : public NotificationCenter
{
public:
    struct Delivery
    {
        QString identifier, title, body;
    };
    QList<Delivery> delivered;
    // Read when the queued answer runs, not when deliver() is called; empty means the delivery
    // succeeded.
    std::optional<QString> failWith;

    void readPermission(std::function<void(NotificationPermission)> done) override
    {
        done(NotificationPermission::authorized);
    }
    void requestPermission(std::function<void(bool)> done) override { done(true); }
    void deliver(const QString &identifier, const QString &title, const QString &body,
                 std::function<void(std::optional<QString>)> done) override
    {
        // Recorded before the answer is queued, so a test can compare delivered straight after
        // budgetTick() without running the event loop.
        delivered.append({identifier, title, body});
        // The outcome reaches the notifier only once the event loop runs, so a test that depends
        // on it has to wait. With the center as context, Qt drops the call if the center is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this, done] { done(failWith); }, Qt::QueuedConnection);
    }
    void click(const QString &identifier) { emit clicked(identifier); }
    QStringList bodies() const
    {
        QStringList result;
        for (const Delivery &delivery : delivered)
            result << delivery.body;
        return result;
    }
};

// A full hour in UTC, so the day and month boundaries the tests cross do not depend on the
// machine's time zone.
Instant utc(int year, int month, int day, int hour)
{
    return Instant(QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()).toSecsSinceEpoch());
}

// The level stays normal even at 97 of 100, so an alert these tests expect has to come from the
// amounts.
BudgetStatus daily(double spent, double budget = 100)
{
    return {BudgetPeriod::day, budget, spent, spent, BudgetLevel::normal};
}

BudgetStatus monthly(double spent, double budget = 1000)
{
    return {BudgetPeriod::month, budget, spent, spent, BudgetLevel::normal};
}

// A settings file that outlives the notifiers made on it, as across a restart.
struct Rig
{
    TempHome home;
    ManualClock clock{utc(2026, 3, 10, 9)};
    // The notifier is built on references to the clock, the center and the configuration. It is
    // declared after them and so destroyed before them; keep that order.
    FakeCenter center;
    bool authorized = true;
    QStringList logged;
    std::unique_ptr<Config> config;
    std::unique_ptr<BudgetNotifier> notifier;

    explicit Rig(bool onceMode = false) { restart(onceMode); }
    // A new process: a new configuration and notifier reading the same file.
    void restart(bool onceMode = false)
    {
        // The old notifier refers to *config, so it has to go before the next line destroys that
        // configuration.
        notifier.reset();
        // Only what was stored under the same home reaches the new pair. The clock, the center and
        // the log lines carry on, which is why delivery counts add up across restarts in the
        // tests.
        config = std::make_unique<Config>(home.settingsPath(), home.environment());
        // Both callbacks read the rig when they are called, so a test may change authorized after
        // construction. They hold the rig's address, so a rig must not be copied or moved.
        notifier = std::make_unique<BudgetNotifier>(
            center, *config, clock, onceMode, [this] { return authorized; },
            [this](const QString &line) { logged << line; });
    }
};

using Spent = QList<double>;

} // namespace

// QTest passes column values through QVariant, which needs the type declared, and the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<BudgetNotified>)

class BudgetNotifierTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void recordReadsBack();
    void alertSaysHowFarOver_data();
    void alertSaysHowFarOver();
    void crossingsWithinADay_data();
    void crossingsWithinADay();
    void notifiedOncePerPeriodAcrossRestarts();
    void suppressedTicksNeitherPostNorRecord_data();
    void suppressedTicksNeitherPostNorRecord();
    void onceModeIsInert();
    void failedDeliveryGoesToSystemLog();
    void clickOpensMenu();
};

// A threshold of 0 means nothing is to be posted. The notified column is the record of the last
// alert: period, threshold and the budget it was measured against.
void BudgetNotifierTest::rule_data()
{
    QTest::addColumn<double>("spent");
    QTest::addColumn<double>("budget");
    QTest::addColumn<std::optional<BudgetNotified>>("notified");
    QTest::addColumn<int>("threshold");
    // Has to be the same day that rule() passes as the current period, or the "already notified"
    // rows would test an outdated record.
    const QString today = u"2026-03-10"_qs;
    const std::optional<BudgetNotified> none;
    QTest::newRow("below 85%") << 84.99 << 100.0 << none << 0;
    QTest::newRow("at 85%") << 85.0 << 100.0 << none << 85;
    QTest::newRow("past both at once: only 95") << 97.0 << 100.0 << none << 95;
    QTest::newRow("85 already notified today")
        << 90.0 << 100.0 << std::optional(BudgetNotified{today, 85, 100}) << 0;
    QTest::newRow("85 notified, 95 reached")
        << 95.0 << 100.0 << std::optional(BudgetNotified{today, 85, 100}) << 95;
    QTest::newRow("95 notified, nothing higher")
        << 150.0 << 100.0 << std::optional(BudgetNotified{today, 95, 100}) << 0;
    // The record names another day, so its 95 counts for nothing and 90 of 100 is past 85% afresh.
    QTest::newRow("notified yesterday")
        << 90.0 << 100.0 << std::optional(BudgetNotified{u"2026-03-09"_qs, 95, 100}) << 85;
    // The record was made against a budget of 50. With the budget now 100 it no longer applies,
    // although the day matches.
    QTest::newRow("notified against another budget")
        << 90.0 << 100.0 << std::optional(BudgetNotified{today, 95, 50}) << 85;
    QTest::newRow("no budget") << 90.0 << 0.0 << none << 0;
}

void BudgetNotifierTest::rule()
{
    QFETCH(double, spent);
    QFETCH(double, budget);
    QFETCH(std::optional<BudgetNotified>, notified);
    QFETCH(int, threshold);
    QCOMPARE(budgetThresholdToPost(spent, budget, u"2026-03-10"_qs, notified), threshold);
}

void BudgetNotifierTest::recordReadsBack()
{
    // A monthly record: its period has no day part, and the budget keeps its fraction through the
    // text form and back.
    const BudgetNotified record{u"2026-03"_qs, 95, 1250.5};
    QCOMPARE(budgetNotifiedText(record), u"2026-03 95 1250.5"_qs);
    QCOMPARE(parseBudgetNotified(budgetNotifiedText(record)), std::optional(record));
    // In turn: empty text, missing fields, a threshold that is no number, a budget that is no
    // number. Each has to read as no record at all, never as a half-filled one.
    for (const QString &damaged : {QString(), u"2026-03"_qs, u"2026-03 x 60"_qs, u"2026-03 85 sixty"_qs})
        QCOMPARE(parseBudgetNotified(damaged), std::nullopt);
}

void BudgetNotifierTest::alertSaysHowFarOver_data()
{
    QTest::addColumn<double>("spent"); // of a $100 daily budget
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("body");
    QTest::newRow("nearly spent") << 96.0 << 95 << u"$96.00 of $100 spent today — past 95% of the budget"_qs;
    // Spending the budget exactly is not yet over it, so the wording is still that of the 95%
    // threshold.
    QTest::newRow("exactly spent") << 100.0 << 95
                                   << u"$100.00 of $100 spent today — past 95% of the budget"_qs;
    // 112.5 of 100 is 112.5%, shown without its fraction as 112%. The larger overruns below are
    // given as a multiple instead.
    QTest::newRow("a little over") << 112.5 << 95
                                   << u"$112.50 of $100 spent today — $12.50 over the budget (112%)"_qs;
    // 312 / 100 = 3.12, shown with one decimal; the next row's 45.12 is shown with none.
    QTest::newRow("three times") << 312.0 << 95
                                 << u"$312.00 of $100 spent today — $212.00 over the budget (3.1×)"_qs;
    QTest::newRow("45 times") << 4512.0 << 95
                              << u"$4512.00 of $100 spent today — $4412.00 over the budget (45×)"_qs;
}

void BudgetNotifierTest::alertSaysHowFarOver()
{
    QFETCH(double, spent);
    QFETCH(int, threshold);
    QFETCH(QString, body);
    Rig rig;
    // The threshold column is not passed here: the tick has to work it out from the amounts, while
    // the direct alertBody() call below is given it.
    rig.notifier->budgetTick({daily(spent)}, false);
    QCOMPARE(rig.center.bodies(), QStringList{body});
    QCOMPARE(BudgetNotifier::alertBody(daily(spent), threshold), body);
}

void BudgetNotifierTest::crossingsWithinADay_data()
{
    QTest::addColumn<Spent>("ticks");         // the day's spend on successive ticks, budget $100
    QTest::addColumn<QList<int>>("postedAt"); // indices of the ticks that post
    // 86 passes 85% and 96 passes 95%; 90 and 99 reach nothing higher than what was already
    // notified, so ticks 1 and 3 post.
    QTest::newRow("climbing through both") << Spent{50, 86, 90, 96, 99} << QList<int>{1, 3};
    QTest::newRow("straight past both: one alert") << Spent{10, 97, 98} << QList<int>{1};
    QTest::newRow("exactly on the thresholds") << Spent{85, 85, 95, 95} << QList<int>{0, 2};
    QTest::newRow("never reaching 85%") << Spent{10, 50, 84.99} << QList<int>{};
}

void BudgetNotifierTest::crossingsWithinADay()
{
    QFETCH(Spent, ticks);
    QFETCH(QList<int>, postedAt);
    Rig rig;
    rig.config->setDailyBudget(100);
    QList<int> posted;
    for (int i = 0; i < ticks.size(); ++i) {
        const qsizetype before = rig.center.delivered.size();
        rig.notifier->budgetTick({daily(ticks[i])}, false);
        // Starting at 9:00 UTC, a minute per tick keeps the whole row within one day.
        rig.clock.advance(60);
        if (rig.center.delivered.size() > before)
            posted << i;
    }
    QCOMPARE(posted, postedAt);
}

void BudgetNotifierTest::notifiedOncePerPeriodAcrossRestarts()
{
    Rig rig;
    // 86% and 87%: both periods pass 85% in one tick, and each gets its own alert, in the order of
    // the list.
    rig.notifier->budgetTick({daily(86), monthly(870)}, false);
    QCOMPARE(rig.center.bodies(),
             (QStringList{u"$86.00 of $100 spent today — past 85% of the budget"_qs,
                          u"$870.00 of $1000 spent this month — past 85% of the budget"_qs}));
    QCOMPARE(rig.center.delivered[0].identifier, u"budget-day"_qs);
    QCOMPARE(rig.center.delivered[1].identifier, u"budget-month"_qs);
    QCOMPARE(rig.center.delivered[0].title, u"Velvora budget"_qs);

    rig.restart();
    // Still between 85% and 95%. Only the records read back from the settings keep the new
    // notifier silent.
    rig.notifier->budgetTick({daily(88), monthly(880)}, false);
    QCOMPARE(rig.center.delivered.size(), 2);
    // The day reaches 95% and the month stands at 89%, so just one alert is added.
    rig.notifier->budgetTick({daily(96), monthly(890)}, false);
    QCOMPARE(rig.center.delivered.size(), 3);
    QCOMPARE(rig.center.delivered[2].body, u"$96.00 of $100 spent today — past 95% of the budget"_qs);

    rig.restart();
    rig.notifier->budgetTick({daily(99), monthly(899)}, false);
    QCOMPARE(rig.center.delivered.size(), 3);

    // The next UTC day starts the day afresh; the month is the same month.
    rig.clock.setWall(utc(2026, 3, 11, 1));
    rig.restart();
    // The day's record is out of date, so 90% posts again. The month at 91% is still covered by
    // its 85% record.
    rig.notifier->budgetTick({daily(90), monthly(910)}, false);
    QCOMPARE(rig.center.delivered.size(), 4);
    QCOMPARE(rig.center.delivered[3].identifier, u"budget-day"_qs);

    // A new month starts the month afresh.
    rig.clock.setWall(utc(2026, 4, 1, 1));
    rig.restart();
    rig.notifier->budgetTick({monthly(960)}, false);
    QCOMPARE(rig.center.delivered.size(), 5);
    QCOMPARE(rig.center.delivered[4].body, u"$960.00 of $1000 spent this month — past 95% of the budget"_qs);
    // The record holds the new month, the threshold posted and the budget, here without decimals.
    QCOMPARE(rig.config->budgetNotified(Config::Keys::monthlyBudgetNotified), u"2026-04 95 1000"_qs);
}

// Each row has exactly one obstacle, so each is shown to be enough by itself.
void BudgetNotifierTest::suppressedTicksNeitherPostNorRecord_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("alertsOn");
    QTest::addColumn<bool>("authorized");
    QTest::newRow("offline") << true << true << true;
    QTest::newRow("alerts switched off") << false << false << true;
    QTest::newRow("no permission") << false << true << false;
}

void BudgetNotifierTest::suppressedTicksNeitherPostNorRecord()
{
    QFETCH(bool, offline);
    QFETCH(bool, alertsOn);
    QFETCH(bool, authorized);
    Rig rig;
    // The spike alert setting governs budget alerts too.
    rig.config->setSpikeAlerts(alertsOn);
    rig.authorized = authorized;
    rig.notifier->budgetTick({daily(90)}, offline);
    QVERIFY(rig.center.delivered.isEmpty());
    // A record written here would mark 85% as notified, and the tick at the end would stay silent.
    QCOMPARE(rig.config->budgetNotified(Config::Keys::dailyBudgetNotified), std::nullopt);

    // Once alerts may show again, spending still past 85% is notified.
    rig.config->setSpikeAlerts(true);
    rig.authorized = true;
    rig.notifier->budgetTick({daily(90)}, false);
    QCOMPARE(rig.center.delivered.size(), 1);
}

void BudgetNotifierTest::onceModeIsInert()
{
    Rig rig(true);
    rig.notifier->setup();
    rig.notifier->budgetTick({daily(99), monthly(999)}, false);
    QVERIFY(rig.center.delivered.isEmpty());
    QCOMPARE(rig.config->budgetNotified(Config::Keys::dailyBudgetNotified), std::nullopt);
    // Even after setup(), a click on a budget alert must not ask for the menu in this mode.
    QSignalSpy opened(rig.notifier.get(), &BudgetNotifier::openMenuRequested);
    rig.center.click(u"budget-day"_qs);
    QCOMPARE(opened.size(), 0);
}

void BudgetNotifierTest::failedDeliveryGoesToSystemLog()
{
    Rig rig;
    rig.center.failWith = u"server went away"_qs;
    rig.notifier->budgetTick({daily(90)}, false);
    // The failure arrives through the queued answer, so the log line needs the event loop to run.
    QTRY_COMPARE(rig.logged, QStringList{u"Velvora budget notification failed: server went away"_qs});
}

void BudgetNotifierTest::clickOpensMenu()
{
    Rig rig;
    rig.notifier->setup();
    QSignalSpy opened(rig.notifier.get(), &BudgetNotifier::openMenuRequested);
    // This identifier belongs to the spike alert, so the budget notifier has to leave the click
    // alone.
    rig.center.click(u"burn-spike"_qs);
    QCOMPARE(opened.size(), 0);
    rig.center.click(u"budget-day"_qs);
    rig.center.click(u"budget-month"_qs);
    QCOMPARE(opened.size(), 2);
}

// Gives the tests an event loop for the queued answers without needing a display.
QTEST_GUILESS_MAIN(BudgetNotifierTest)
#include "tst_budgetnotifier.moc"
