// SPDX-License-Identifier: MIT
#include "app/oncemode.h"

#include "app/appdelegate.h"
#include "core/displaytext.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "platform/clock.h"
#include "platform/statusitem.h"

#include <QTimer>

// Runs one unattended measurement: setUp stops on a blocking error or else polls at once and puts
// the later polls and the final report on timers, so the event loop has to run afterwards. A poll
// step or a fastPollFinished signal can bring the report forward when the settings are at fault,
// and m_reported lets only the first caller print. The report refreshes the delegate, gathers the
// figures into one OnceReportInputs and passes them to the text or JSON formatter. The status goes
// out through m_exit, after the output is flushed.
OnceMode::OnceMode(AppDelegate &delegate, std::function<void(int)> exit, FILE *out, FILE *err,
                   QObject *parent)
    : QObject(parent), m_delegate(delegate), m_exit(std::move(exit)), m_out(out), m_err(err)
{}

void OnceMode::setUp()
{
    if (const auto &readError = m_delegate.history().lastReadError()) {
        tellFailure(*readError);
        m_exit(1);
        // m_exit is a callback that may return, and without leaving here the polls would still be
        // scheduled.
        return;
    }
    // Nothing to poll: the key goes nowhere the user did not choose.
    if (const auto error = m_delegate.baseURLError()) {
        tellFailure(*error);
        m_exit(1);
        return;
    }
    // A key that is missing or refused stays so however long we wait.
    connect(&m_delegate.litellm(), &LiteLLMSource::fastPollFinished, this,
            &OnceMode::reportIfSettingsAtFault);
    // This first poll can already print the report, so setJson has to be called before setUp.
    pollStep();
    // Deadlines all count from now, not from each other.
    for (int second = 1; second <= 14; ++second)
        QTimer::singleShot(second * 1000, Qt::PreciseTimer, this, &OnceMode::pollStep);
    // The last poll starts at 14 s, which leaves it about one second to answer.
    QTimer::singleShot(15'000, Qt::PreciseTimer, this, &OnceMode::report);
}

void OnceMode::tellFailure(const QString &why)
{
    std::fputs(("Velvora --once: " + DisplayText::forTerminal(why) + u'\n').toUtf8().constData(), m_err);
    std::fflush(m_err);
}

void OnceMode::pollStep()
{
    m_delegate.poll();
    // Catches a fault already known when poll returns; one found later comes through
    // fastPollFinished.
    reportIfSettingsAtFault();
}

void OnceMode::reportIfSettingsAtFault()
{
    if (m_delegate.litellm().settingsAtFault())
        report();
}

std::optional<QString> OnceMode::failure() const
{
    const LiteLLMSource &live = m_delegate.litellm();
    // A standing error counts as failure even when lastSuccess is set.
    if (live.lastError())
        return live.lastError();
    // The 15 seconds in this text must match the report timer in setUp.
    if (!live.lastSuccess())
        return QStringLiteral("the proxy did not answer within 15 seconds");
    return std::nullopt;
}

void OnceMode::report()
{
    // The deadline timer, a poll step and the signal can all arrive here; a second pass would
    // print again and call m_exit twice.
    if (m_reported)
        return;
    // Set before the figures are gathered, so that a call made during the refresh returns early
    // too.
    m_reported = true;
    if (m_json) {
        std::fputs(QByteArray(reportJson() + '\n').constData(), m_out);
    } else {
        const QStringList lines = reportLines();
        // Labels come from the proxy: none may fake a line or drive the terminal.
        for (const QString &line : lines)
            std::fputs((DisplayText::forTerminal(line) + u'\n').toUtf8().constData(), m_out);
    }
    std::fflush(m_out);
    // Scripts check the proxy and the key with `velvora --once && ...`.
    const std::optional<QString> failed = failure();
    // The report is printed on failure as well; the reason goes to m_err, so m_out carries nothing
    // but the report.
    if (failed) {
        tellFailure(*failed);
    }
    m_exit(failed ? 1 : 0);
}

QStringList OnceMode::reportLines()
{
    return onceReportLines(reportInputs());
}

QByteArray OnceMode::reportJson()
{
    return onceReportJson(reportInputs());
}

OnceReportInputs OnceMode::reportInputs()
{
    // Comes first, because the window, the totals and the budgets below are all taken from these
    // rates.
    const LiveRates rates = m_delegate.refresh(std::nullopt, m_delegate.clock().uptime(), false);
    const LiteLLMSource &live = m_delegate.litellm();
    HistoryStore &history = m_delegate.history();
    const RateWindow &window = rates.window;

    OnceReportInputs in;
    in.requestsTracked = int(live.reqs().size());
    in.lastError = live.lastError();
    // Raised as the live window is, for the requests still running.
    const GroupedTotals minute = window.span == 60
                                     ? rates.totals
                                     : live.runningShare(window.end, 60)
                                           .raised(live.totals(window.end - 60, window.end, GroupKey::source,
                                                               GroupKey::model, window.end));
    // groups goes by source and groups2 by model, in the order of the keys passed to totals. A 20
    // s window ending at 1000 makes the query above cover 940 to 1000.
    in.minute = minute.all;
    in.minuteSources = minute.groups;
    in.minuteModels = minute.groups2;
    in.five = rates.five;
    in.windowEnd = window.end;
    in.span = window.span;
    in.logAge = window.logAge;
    in.hasRecentLogs = window.hasRecentLogs;
    in.windowAll = rates.totals.all;
    // Without a button the title stays absent; with a button but no title yet it is an empty
    // string.
    if (m_delegate.statusItem().hasButton())
        in.menuTitle = m_delegate.lastStatusTitle().value_or(QString());

    in.historyDays = int(history.days().size());
    in.historyTokens = history.totalTokens();
    in.historySpend = history.totalSpend();
    const Span span = m_delegate.summarySpan();
    in.spanName = spanRawValue(span);
    const Chart chart = history.chart(span);
    in.bars = chart.bars;
    in.caption = chart.caption;
    in.summary = chart.summary;
    in.peak = chart.peak;
    for (const SourceLine &line : history.sourceLines(span))
        in.sourceLines.append({line.name, line.tokens, line.spend});
    in.sourceScope = history.breakdownScope(span, Breakdown::Kind::sources);

    // The day is looked up by the window's own time, so it matches the rates. Without a record
    // in.today stays absent.
    const auto today = history.days().constFind(DayKey::dayKey(window.now));
    if (today != history.days().cend()) {
        ReportDay day;
        day.date = today.key();
        day.tokens = today->tokens;
        day.spend = today->spend;
        day.requests = today->requests;
        // Held in a local so that both iterators below come from the same map.
        const SourceMap sources = Breakdown::sources(*today);
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            day.sources.append({it.key(), it->t, it->s});
        for (const DayRec::ModelRec &model : Breakdown::models(*today))
            day.models.append({model.name, model.tokens, model.spend});
        day.sourceScope = history.breakdownScope(Span::day, Breakdown::Kind::sources);
        day.modelScope = history.breakdownScope(Span::day, Breakdown::Kind::models);
        in.today = day;
    }
    in.budgets = m_delegate.budgetStatuses(rates);
    in.coverage = m_delegate.coverageNote();
    return in;
}
