// SPDX-License-Identifier: MIT
#include "app/appdelegate.h"
#include "app/statusclick.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "platform/headless/headlessstatusitem.h"
#include "platform/headless/quietnotificationcenter.h"
#include "platform/scheduler.h"
#include "support/manualclock.h"
#include "support/simhome.h"

#include <QTest>

#include <limits>

namespace {
constexpr Instant now = 1'765'000'000.0;
// Infinitely far before now, so it can stand for no click at all and lies outside any waiting
// time.
constexpr Instant never = -std::numeric_limits<double>::infinity();
} // namespace

// Checks the answer to a click on two levels: rule() hands statusClickPoll all its times as
// arguments, and the second test clicks an AppDelegate, which has to remember its last forced poll
// between clicks.
class StatusClickTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void clicksForceAtMostOnePollEveryTwoSeconds();
};

void StatusClickTest::rule_data()
{
    QTest::addColumn<std::optional<Instant>>("lastSuccess");
    QTest::addColumn<std::optional<double>>("logAge");
    QTest::addColumn<Instant>("lastClickPoll");
    QTest::addColumn<ClickPoll>("outcome");
    using O = std::optional<Instant>;
    using A = std::optional<double>;
    QTest::newRow("never polled") << O() << A() << never << ClickPoll::forced;
    // Both ages are the largest that these rows accept as fresh. The next rows move the poll to
    // 3.5 s or the log to 16 s, and either alone is enough to force a poll.
    QTest::newRow("fresh: good poll 3 s ago, log 15 s old")
        << O(now - 3) << A(15) << never << ClickPoll::fresh;
    QTest::newRow("good poll 3.5 s ago") << O(now - 3.5) << A(1) << never << ClickPoll::forced;
    QTest::newRow("log 16 s old") << O(now - 1) << A(16) << never << ClickPoll::forced;
    QTest::newRow("no log yet") << O(now - 1) << A() << never << ClickPoll::forced;
    QTest::newRow("a click polled 1 s ago") << O(now - 30) << A() << now - 1 << ClickPoll::tooSoon;
    // Two full seconds still count as too soon. The good poll is 30 s old so that the row cannot
    // be fresh, which would win.
    QTest::newRow("a click polled exactly 2 s ago") << O(now - 30) << A() << now - 2 << ClickPoll::tooSoon;
    QTest::newRow("a click polled 3 s ago") << O(now - 30) << A() << now - 3 << ClickPoll::forced;
    QTest::newRow("fresh wins over a recent click") << O(now - 1) << A(2) << now - 1 << ClickPoll::fresh;
}

void StatusClickTest::rule()
{
    QFETCH(std::optional<Instant>, lastSuccess);
    QFETCH(std::optional<double>, logAge);
    QFETCH(Instant, lastClickPoll);
    QFETCH(ClickPoll, outcome);
    QCOMPARE(statusClickPoll(lastSuccess, logAge, now, lastClickPoll), outcome);
}

void StatusClickTest::clicksForceAtMostOnePollEveryTwoSeconds()
{
    ManualClock clock;
    SimHome home{SimOptions{.requestsPerSecond = 0}, &clock};
    QtScheduler scheduler;
    HistoryStore history{home.config().historyFilePath(), home.config(), clock, scheduler, false};
    HeadlessStatusItem item;
    QuietNotificationCenter center;
    // Declared last, so it is destroyed before the clock, history, item and center it was given.
    AppDelegate delegate{AppServices{home.config(), clock, item, center, nullptr, {}, {}, 1}, history,
                         AppMode{}};

    QCOMPARE(delegate.statusClicked(), ClickPoll::forced);
    // Runs the event loop until the forced poll reaches the simulator; the return value alone
    // would not show that a request went out.
    QTRY_VERIFY(home.simulator().hitCount(QStringLiteral("/spend/logs/v2")) > 0);
    clock.advance(1);
    QCOMPARE(delegate.statusClicked(), ClickPoll::tooSoon);
    // The refused click is then 2 s old, which would be too soon if it counted. The forced result
    // shows that the wait runs from the last forced poll.
    clock.advance(2); // 3 s after the forced poll; no logs, so the data is not fresh
    QCOMPARE(delegate.statusClicked(), ClickPoll::forced);
}

QTEST_GUILESS_MAIN(StatusClickTest)
#include "tst_statusclick.moc"
