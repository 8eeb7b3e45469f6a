// SPDX-License-Identifier: MIT
#include "live/pollrules.h"

#include <QTest>

using namespace PollRules;

class PollRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void backoff_data();
    void backoff();
    void jitter();
    void reconnectAndRecover();
    void deepDue_data();
    void deepDue();
    void secondsToNext_data();
    void secondsToNext();
};

void PollRulesTest::backoff_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<double>("wait");
    QTest::addColumn<int>("streak");
    const double waits[] = {1, 2, 4, 8, 16, 32, 64, 120, 120, 120};
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%d failures", i + 1) << i + 1 << waits[i] << std::min(i + 1, 8);
}

void PollRulesTest::backoff()
{
    QFETCH(int, failures);
    QFETCH(double, wait);
    QFETCH(int, streak);
    Health health;
    const Instant now = 1000;
    for (int i = 0; i < failures; ++i)
        fastFailed(health, QStringLiteral("LiteLLM returned HTTP 500"), now, 1.0);
    QCOMPARE(health.fastErrorStreak, streak);
    QCOMPARE(health.nextFastAttempt, now + wait);
    QCOMPARE(health.reconnecting, failures >= 2);
    QCOMPARE(health.lastDeepAttempt, failures >= 3 ? now : distantPast);
}

void PollRulesTest::jitter()
{
    QCOMPARE(jitterFactor(0), 0.8);
    QCOMPARE(jitterFactor(jitterRange / 2), 1.0);
    QCOMPARE(jitterFactor(jitterRange), 1.2);
    Health health;
    fastFailed(health, QStringLiteral("x"), 100, jitterFactor(jitterRange));
    fastFailed(health, QStringLiteral("x"), 100, jitterFactor(0));
    QCOMPARE(health.nextFastAttempt, 100 + 2 * 0.8);
}

void PollRulesTest::reconnectAndRecover()
{
    Health health;
    fastSucceeded(health, 10);
    QCOMPARE(connectionState(health), ConnectionState::connected);
    fastFailed(health, QStringLiteral("down"), 11, 1);
    QCOMPARE(connectionState(health), ConnectionState::connected); // one failure is not an outage
    QCOMPARE(health.lastError, u"down"_qs);
    fastFailed(health, QStringLiteral("down"), 12, 1);
    QCOMPARE(connectionState(health), ConnectionState::reconnecting);

    fastSucceeded(health, 20);
    fastSucceeded(health, 21);
    QCOMPARE(connectionState(health), ConnectionState::confirming);
    QCOMPARE(health.lastError, u"down"_qs);
    fastFailed(health, QStringLiteral("again"), 22, 1);
    QCOMPARE(health.recoverStreak, 0);
    QCOMPARE(connectionState(health), ConnectionState::reconnecting);

    for (int i = 0; i < 3; ++i)
        fastSucceeded(health, 30 + i);
    QCOMPARE(connectionState(health), ConnectionState::connected);
    QCOMPARE(health.recoveredAt, std::optional<Instant>(32));
    QCOMPARE(health.lastError, std::nullopt);
    QCOMPARE(health.nextFastAttempt, distantPast);
}

void PollRulesTest::deepDue_data()
{
    QTest::addColumn<double>("since");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("due");
    QTest::newRow("120 s, not more") << 120.0 << false << false;
    QTest::newRow("just over 120 s") << 120.5 << false << true;
    QTest::newRow("empty store, 5 s") << 5.0 << true << false;
    QTest::newRow("empty store, 6 s") << 6.0 << true << true;
    QTest::newRow("full store, 6 s") << 6.0 << false << false;
}

void PollRulesTest::deepDue()
{
    QFETCH(double, since);
    QFETCH(bool, empty);
    QFETCH(bool, due);
    QCOMPARE(deepSweepDue(1000 + since, 1000, empty), due);
}

void PollRulesTest::secondsToNext_data()
{
    QTest::addColumn<double>("ahead");
    QTest::addColumn<int>("seconds");
    QTest::newRow("past") << -3.0 << 0;
    QTest::newRow("now") << 0.0 << 0;
    QTest::newRow("2.1 s ahead") << 2.1 << 3;
    QTest::newRow("exactly 2 s") << 2.0 << 2;
}

void PollRulesTest::secondsToNext()
{
    QFETCH(double, ahead);
    QFETCH(int, seconds);
    QCOMPARE(secondsUntil(1000 + ahead, 1000), seconds);
    QCOMPARE(secondsUntil(distantPast, 1000), 0);
}

QTEST_GUILESS_MAIN(PollRulesTest)
#include "tst_pollrules.moc"
