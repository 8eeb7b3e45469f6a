// SPDX-License-Identifier: MIT
#include "core/records.h"

#include <QTest>

// Checks how a Req splits its time and its tokens. request() supplies one fixed request;
// fractions() is asked which share of it, and of its output phase, lies in a time window, and
// freshTokens() puts token counts into it to compare fresh() with total().
class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void fractions_data();
    void fractions();
    void freshTokens_data();
    void freshTokens();
};

namespace {
// A request from 0 s to 10 s whose output starts at 6 s.
Req request()
{
    Req r;
    // The base of 1000 leaves room for windows that begin before the request.
    r.start = 1000;
    r.genStart = 1006;
    r.end = 1010;
    return r;
}
} // namespace

void RecordsTest::fractions_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("touches");
    QTest::addColumn<double>("f");
    QTest::addColumn<double>("fo");
    // 5 of the 10 seconds lie in the window, and so do all 4 seconds of output.
    QTest::newRow("second half, all output") << 1005.0 << 1100.0 << true << 0.5 << 1.0;
    QTest::newRow("entirely inside") << 900.0 << 1100.0 << true << 1.0 << 1.0;
    // 1002 to 1008 covers 6 of 10 seconds; the output from 1006 to 1008 is 2 of 4.
    QTest::newRow("window inside the request") << 1002.0 << 1008.0 << true << 0.6 << 0.5;
    QTest::newRow("before the output starts") << 990.0 << 1004.0 << true << 0.4 << 0.0;
    // Sharing only an end point counts as not touching: the result is empty, not a pair of zero
    // shares.
    QTest::newRow("ends exactly at from") << 1010.0 << 1100.0 << false << 0.0 << 0.0;
    QTest::newRow("starts exactly at to") << 900.0 << 1000.0 << false << 0.0 << 0.0;
    QTest::newRow("far before") << 0.0 << 10.0 << false << 0.0 << 0.0;
}

void RecordsTest::fractions()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, touches);
    QFETCH(double, f);
    QFETCH(double, fo);
    const auto shares = request().fractions(from, to);
    QCOMPARE(shares.has_value(), touches);
    // An empty result has no shares to read, so the zeros in those rows only fill their columns.
    if (touches) {
        QCOMPARE(shares->f, f);
        QCOMPARE(shares->fo, fo);
    }
}

void RecordsTest::freshTokens_data()
{
    QTest::addColumn<double>("prompt");
    QTest::addColumn<double>("completion");
    QTest::addColumn<double>("cached");
    QTest::addColumn<double>("fresh");
    QTest::addColumn<double>("total");
    QTest::newRow("nothing cached") << 100.0 << 20.0 << 0.0 << 120.0 << 120.0;
    // Fresh is the uncached prompt plus the completion: 100 - 70 + 20 = 50. The total ignores the
    // cache.
    QTest::newRow("part cached") << 100.0 << 20.0 << 70.0 << 50.0 << 120.0;
    // 100 - 150 is held at 0 and does not eat into the completion, so fresh stays at 20.
    QTest::newRow("more cached than prompt") << 100.0 << 20.0 << 150.0 << 20.0 << 120.0;
}

void RecordsTest::freshTokens()
{
    QFETCH(double, prompt);
    QFETCH(double, completion);
    QFETCH(double, cached);
    QFETCH(double, fresh);
    QFETCH(double, total);
    Req r = request();
    r.prompt = prompt;
    r.completion = completion;
    r.cached = cached;
    QCOMPARE(r.fresh(), fresh);
    QCOMPARE(r.total(), total);
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
