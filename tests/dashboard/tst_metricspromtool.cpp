// SPDX-License-Identifier: MIT
// Prometheus's own checker, `promtool check metrics`, on the /metrics text:
// with real process figures, with nothing known yet, and with every kind of
// hostile name the proxy may report. Without promtool this fails: it comes
// with Debian's prometheus package, which the test set-up installs.

#include "dashboard/dashboardmetrics.h"
#include "support/exposition.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Turns three sets of inputs into metrics text with dashboardMetricsText and puts each text
// through two checks, the parser in Exposition and then promtool. The texts are made while the
// data rows are built, so the test slot itself only handles bytes. The times in the inputs are set
// relative to the constant here, not to the real clock.
constexpr Instant now = 1'800'000'000;

// Takes the sources and models from the caller, so the same busy figures can carry ordinary or
// hostile names.
MetricsInputs busyInputs(const QList<RangeLine> &sources, const QList<RangeLine> &models)
{
    MetricsInputs in;
    in.live.window = {now, now - 1, 45, 1, true, false};
    in.live.totals.all.tokens = 9000;
    in.live.totals.all.completion = 2000;
    in.live.totals.all.spend = 0.4;
    in.lastSuccess = now - 1;
    in.polls = 1000;
    in.pollFailures = 7;
    in.todayTokens = 5e6;
    in.todaySpend = 42.5;
    in.todayRequests = 1234;
    in.todaySources = sources;
    in.todayModels = models;
    // Read from the running test process, so these values change between runs; the checks compare
    // no figures with expected ones.
    in.process = readProcessFigures();
    return in;
}

} // namespace

class MetricsPromtoolTest : public QObject
{
    Q_OBJECT

private slots:
    void promtoolAcceptsTheText_data();
    void promtoolAcceptsTheText();
};

void MetricsPromtoolTest::promtoolAcceptsTheText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("busy, with this process's figures") << dashboardMetricsText(busyInputs(
        {{u"claude-code"_s, 4e6, 40}, {u"cursor"_s, 1e6, 2.5}}, {{u"anthropic/claude-opus-4"_s, 5e6, 42.5}}));
    MetricsInputs empty;
    empty.live.window.now = now;
    empty.live.window.span = 60;
    QTest::newRow("nothing yet: no logs, no poll, no history, no process figures")
        << dashboardMetricsText(empty);
    // Unescaped, the fourth name would close its label, end the sample and begin another called
    // fake. "esc\x1b" and "esc" differ only by a control character: if that were simply dropped,
    // two samples would carry the same label.
    const QList<RangeLine> hostile = {{u"say \"hi\""_s, 1, 0.1},
                                      {u"C:\\models\\"_s, 2, 0.2},
                                      {u"two\nlines"_s, 3, 0.3},
                                      {u"a\"} 1\nfake{x=\""_s, 4, 0.4},
                                      {u"{a=b,c}"_s, 5, 0.5},
                                      {u"modèle·⚡"_s, 6, 0.6},
                                      {u"tab\there\rcarriage"_s, 7, 0.7},
                                      {QString(), 8, 0.8},
                                      {u"esc\x1b[2J bel\x07"_s, 9, 0.9},
                                      {QString(u"nul\0end"_s), 10, 1},
                                      {u"esc\x1b"_s, 11, 1.1},
                                      {u"esc"_s, 12, 1.2},
                                      {u"c1\u009b del\x7f rlo\u202E"_s, 13, 1.3}};
    QTest::newRow("hostile source and model names") << dashboardMetricsText(busyInputs(hostile, hostile));
}

void MetricsPromtoolTest::promtoolAcceptsTheText()
{
    QFETCH(QByteArray, text);
    const Exposition::Parsed parsed = Exposition::parse(text);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    const QString problems = Exposition::promtoolProblems(text);
    // The whole text goes into the message so that a complaint can be matched to its line.
    QVERIFY2(problems.isEmpty(), qPrintable(problems + u"\n"_s + QString::fromUtf8(text)));
}

QTEST_GUILESS_MAIN(MetricsPromtoolTest)
#include "tst_metricspromtool.moc"
