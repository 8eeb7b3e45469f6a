// SPDX-License-Identifier: MIT
#include "alerts/spikenotifier.h"
#include "core/config.h"
#include "platform/notificationcenter.h"
#include "support/manualclock.h"
#include "support/temphome.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Answers with whatever permission the test sets and records every delivery.
class FakeCenter final : public NotificationCenter
{
public:
    NotificationPermission permission = NotificationPermission::authorized;
    bool grantOnRequest = true;
    std::optional<QString> failWith;
    // Counted when the question is asked, while permissionAnswers is counted when the answer is
    // given. The gap between them lets a test wait for an answer that changes nothing else it
    // could see.
    int permissionReads = 0;
    int permissionAnswers = 0;
    int permissionRequests = 0;
    QStringList bodies;

    void readPermission(std::function<void(NotificationPermission)> done) override
    {
        ++permissionReads;
        // Looks at permission when the answer is given, not when it was asked for. A test that
        // changes permission too early changes the answer still under way.
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                ++permissionAnswers;
                done(permission);
            },
            Qt::QueuedConnection);
    }
    void requestPermission(std::function<void(bool)> done) override
    {
        ++permissionRequests;
        QMetaObject::invokeMethod(
            this, [this, done] { done(grantOnRequest); }, Qt::QueuedConnection);
    }
    void deliver(const QString &identifier, const QString &title, const QString &body,
                 std::function<void(std::optional<QString>)> done) override
    {
        // A mismatch here fails the test and leaves deliver() at once: the body is not recorded
        // and done is never called.
        QCOMPARE(identifier, u"burn-spike"_qs);
        QCOMPARE(title, u"Velvora spike"_qs);
        // Recorded during the call itself, so a test can count bodies right after a tick.
        bodies << body;
        QMetaObject::invokeMethod(
            this, [this, done] { done(failWith); }, Qt::QueuedConnection);
    }
    void click(const QString &identifier) { emit clicked(identifier); }
};

// One display tick: seconds since the first tick, the two burn rates, and whether it is suppressed.
struct Tick
{
    double at;
    double burn;
    double fiveBurn;
    bool warmup = false;
};

} // namespace

// Needed for the list to serve as a QTest column; it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Tick>)

class SpikeNotifierTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void settingOffSilences();
    void permissionFlow();
    void onceModeIsInert();
    void failedDeliveryGoesToSystemLog();
    void clickOpensMenu();
    void coolDownKeepsItsLengthWhenTheClockIsSet_data();
    void coolDownKeepsItsLengthWhenTheClockIsSet();

private:
    struct Rig
    {
        TempHome home;
        Config config{home.settingsPath(), home.environment()};
        ManualClock clock;
        FakeCenter center;
        QStringList logged;
        // Built from the members above, so it comes last and is destroyed first.
        SpikeNotifier notifier;
        explicit Rig(bool onceMode = false)
            : notifier(center, config, clock, onceMode, [this](const QString &line) { logged << line; })
        {}
        // Waits until the queued permission answer is in. On a timeout the check returns from this
        // function only; the test is marked as failed but its body goes on.
        void authorize()
        {
            notifier.requestIfNeeded();
            QTRY_VERIFY(notifier.authorized());
        }
    };
};

void SpikeNotifierTest::rule_data()
{
    QTest::addColumn<QList<Tick>>("ticks");
    QTest::addColumn<QList<int>>("postedAt"); // indices of the ticks that post
    // 250 is above the floor of 200 and above 3 × 80 = 240, so the second tick in a row posts.
    QTest::newRow("two ticks above floor and triple")
        << QList<Tick>{{0, 250, 80}, {1, 250, 80}} << QList<int>{1};
    // 250 clears the floor but not 3 × 90 = 270.
    QTest::newRow("not triple the average") << QList<Tick>{{0, 250, 90}, {1, 250, 90}} << QList<int>{};
    // 200 is twenty times the average yet only equals the floor, which is not enough.
    QTest::newRow("floor is strict") << QList<Tick>{{0, 200, 10}, {1, 200, 10}} << QList<int>{};
    // 300 equals 3 × 100 and does not exceed it.
    QTest::newRow("triple is strict") << QList<Tick>{{0, 300, 100}, {1, 300, 100}} << QList<int>{};
    // The middle tick is below the floor and ends the streak, so the third one is a first tick
    // again.
    QTest::newRow("one tick is not enough")
        << QList<Tick>{{0, 900, 10}, {1, 100, 10}, {2, 900, 10}} << QList<int>{};
    // The rates of the middle tick would qualify; the warm-up flag alone discards it and the tick
    // before it.
    QTest::newRow("warm-up breaks the streak")
        << QList<Tick>{{0, 900, 10}, {1, 900, 10, true}, {2, 900, 10}} << QList<int>{};
    // No comparison with NaN holds, so a missing average must never look like a spike.
    QTest::newRow("no average yet") << QList<Tick>{{0, 900, std::numeric_limits<double>::quiet_NaN()},
                                                   {1, 900, std::numeric_limits<double>::quiet_NaN()}}
                                    << QList<int>{};
    QTest::newRow("streak restarts after an alert")
        << QList<Tick>{{0, 900, 10}, {1, 900, 10}, {2, 900, 10}, {3, 900, 10}} << QList<int>{1};
    // The alert at 1 starts the half hour. The streak completed at 1201 is dropped and used up, so
    // 1860 counts as a first tick although the half hour is over, and 1861 posts.
    QTest::newRow("dropped within half an hour, posted after")
        << QList<Tick>{{0, 900, 10},    {1, 900, 10},    {1200, 900, 10},
                       {1201, 900, 10}, {1860, 900, 10}, {1861, 900, 10}}
        << QList<int>{1, 5};
}

void SpikeNotifierTest::rule()
{
    QFETCH(QList<Tick>, ticks);
    QFETCH(QList<int>, postedAt);
    Rig rig;
    rig.authorize();
    const Instant start = rig.clock.now();
    QList<int> posted;
    for (int i = 0; i < ticks.size(); ++i) {
        // Each time is an offset from the first tick. The notifier is not told of a clock step, so
        // the jump counts as time gone by.
        rig.clock.setWall(start + ticks[i].at);
        const qsizetype before = rig.center.bodies.size();
        rig.notifier.spikeTick({ticks[i].burn, ticks[i].fiveBurn, 7.2, ticks[i].warmup, false});
        if (rig.center.bodies.size() > before)
            posted << i;
    }
    QCOMPARE(posted, postedAt);
}

void SpikeNotifierTest::settingOffSilences()
{
    Rig rig;
    rig.authorize();
    rig.config.setSpikeAlerts(false);
    for (int i = 0; i < 4; ++i)
        rig.notifier.spikeTick({900, 10, 1, false, false});
    QVERIFY(rig.center.bodies.isEmpty());
    // Had the silenced ticks started a cool-down, the two ticks that follow would post nothing.
    rig.config.setSpikeAlerts(true);
    rig.notifier.spikeTick({900, 10, 1, false, false});
    rig.notifier.spikeTick({900, 10, 1, false, false});
    QCOMPARE(rig.center.bodies.size(), 1);
}

void SpikeNotifierTest::permissionFlow()
{
    Rig rig;
    // Undecided: the notifier has to read the permission first and then ask for it.
    rig.center.permission = NotificationPermission::notDetermined;
    rig.notifier.requestIfNeeded();
    rig.notifier.requestIfNeeded(); // asks once only
    QTRY_VERIFY(rig.notifier.authorized());
    QCOMPARE(rig.center.permissionReads, 1);
    QCOMPARE(rig.center.permissionRequests, 1);

    Rig refused;
    refused.center.permission = NotificationPermission::denied;
    refused.notifier.requestIfNeeded();
    QTRY_VERIFY(refused.notifier.denied());
    const Instant t0 = refused.clock.now();
    refused.center.permission = NotificationPermission::authorized; // the user allows it in the settings
    // After a refusal the permission is read again, so allowing alerts in the settings takes
    // effect without a restart.
    refused.notifier.refreshAuthorizationIfDenied(t0);
    QTRY_VERIFY(refused.notifier.authorized());
    QCOMPARE(refused.center.permissionReads, 2);

    Rig again;
    again.center.permission = NotificationPermission::denied;
    again.notifier.requestIfNeeded();
    QTRY_VERIFY(again.notifier.denied());
    again.notifier.refreshAuthorizationIfDenied(t0);
    // Waits for the second answer, still a refusal, before permission changes. The center looks at
    // permission when it answers, so changing it earlier would turn this very answer into a yes.
    QTRY_COMPARE(again.center.permissionAnswers, 2);
    again.center.permission = NotificationPermission::authorized;
    // Exactly 60 seconds after the last read is still too soon; 61 is enough.
    again.notifier.refreshAuthorizationIfDenied(t0 + 60); // at most once a minute
    // Runs the event loop for a moment, so that an answer wrongly under way would arrive and show
    // in the checks below.
    QTest::qWait(20);
    QCOMPARE(again.center.permissionReads, 2);
    QVERIFY(again.notifier.denied());
    again.notifier.refreshAuthorizationIfDenied(t0 + 61);
    QTRY_VERIFY(again.notifier.authorized());
    QVERIFY(!again.notifier.denied());
}

void SpikeNotifierTest::onceModeIsInert()
{
    Rig rig(true);
    rig.notifier.setup();
    rig.notifier.requestIfNeeded();
    rig.notifier.spikeTick({900, 10, 1, false, false});
    rig.notifier.spikeTick({900, 10, 1, false, false});
    // Gives queued answers time to arrive, so the checks do not pass merely because nothing has
    // run yet.
    QTest::qWait(20);
    QCOMPARE(rig.center.permissionReads, 0);
    QVERIFY(rig.center.bodies.isEmpty());
    QSignalSpy opened(&rig.notifier, &SpikeNotifier::openMenuRequested);
    rig.center.click(u"burn-spike"_qs);
    QCOMPARE(opened.size(), 0);
}

void SpikeNotifierTest::failedDeliveryGoesToSystemLog()
{
    Rig rig;
    rig.authorize();
    rig.center.failWith = u"server went away"_qs;
    rig.notifier.spikeTick({900, 10, 1, false, false});
    rig.notifier.spikeTick({900, 10, 1, false, false});
    // The log line is written from the queued answer to the delivery, hence the wait.
    QTRY_COMPARE(rig.logged, QStringList{u"Velvora spike notification failed: server went away"_qs});
}

void SpikeNotifierTest::clickOpensMenu()
{
    Rig rig;
    rig.notifier.setup();
    QSignalSpy opened(&rig.notifier, &SpikeNotifier::openMenuRequested);
    // A click on some other notification must not open the menu; only the second click counts.
    rig.center.click(u"something-else"_qs);
    rig.center.click(u"burn-spike"_qs);
    QCOMPARE(opened.size(), 1);
}

void SpikeNotifierTest::coolDownKeepsItsLengthWhenTheClockIsSet_data()
{
    // Seconds by which the wall clock is set between two alerts.
    QTest::addColumn<double>("step");
    QTest::newRow("a day back") << -86'400.0;
    QTest::newRow("a day forward") << 86'400.0;
}

// Half an hour after an alert another may come, whatever the wall clock did
// meanwhile; not a moment before.
void SpikeNotifierTest::coolDownKeepsItsLengthWhenTheClockIsSet()
{
    QFETCH(double, step);
    Rig rig;
    rig.authorize();
    rig.notifier.spikeTick({900, 10, 7.2, false, false});
    rig.notifier.spikeTick({900, 10, 7.2, false, false});
    QCOMPARE(rig.center.bodies.size(), 1);
    rig.clock.setWall(rig.clock.now() + step);
    // The notifier is told of the step so that it does not count as time passed. Measured by the
    // bare wall clock, a day back would keep alerts silent for over a day, and a day forward would
    // end the cool-down at once.
    rig.notifier.wallClockStepped(step);
    // Ten seconds before the cool-down ends, so the two ticks that follow are dropped.
    rig.clock.advance(Config::spikeCooldown - 10);
    rig.notifier.spikeTick({900, 10, 7.2, false, false});
    rig.notifier.spikeTick({900, 10, 7.2, false, false});
    QCOMPARE(rig.center.bodies.size(), 1);
    // Now exactly spikeCooldown has passed since the alert, and that already counts as over. The
    // dropped alert used up its streak, so two more ticks are needed.
    rig.clock.advance(10);
    rig.notifier.spikeTick({900, 10, 7.2, false, false});
    rig.notifier.spikeTick({900, 10, 7.2, false, false});
    QCOMPARE(rig.center.bodies.size(), 2);
}

// Supplies the event loop that the queued answers and waits depend on, without a display.
QTEST_GUILESS_MAIN(SpikeNotifierTest)
#include "tst_spikenotifier.moc"
