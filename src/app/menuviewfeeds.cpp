// SPDX-License-Identifier: MIT
#include "app/menuviewfeeds.h"

#include "core/displaytext.h"
#include "core/format.h"
#include "history/daykey.h"
#include "history/historystore.h"

#include <QDateTime>
#include <QLocale>

#include <QStringList>

#include <algorithm>

namespace {

// Turns the history's figures into the coloured text runs and chart labels the menu shows.
// MenuViewFeeds takes its figures from one HistoryStore and holds them back until that store's
// merge is done; until then the summary shows an ellipsis and the model list is empty. The detail
// line and the top models are each cached in a single entry, good for one history revision and one
// span, while the chart is asked for on every call. The free functions keep no state between
// calls: they style, shorten and label what they are given.
const QString ellipsis = QStringLiteral("…");
const QString middleDot = QStringLiteral("·");

// The text one character to an entry; a surrogate pair stays whole.
QStringList characters(const QString &text)
{
    QStringList result;
    for (qsizetype i = 0; i < text.size();) {
        // The bounds check comes before the look at the next unit, so a high surrogate at the very
        // end is taken alone. A letter, an emoji and a letter are four UTF-16 units but give three
        // entries.
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        result << text.mid(i, length);
        i += length;
    }
    return result;
}

qsizetype characterCount(const QString &text)
{
    return characters(text).size();
}

} // namespace

MenuViewFeeds::MenuViewFeeds(HistoryStore &history, std::function<bool()> proxyBillsNothing)
    : m_history(history), m_proxyBillsNothing(std::move(proxyBillsNothing))
{}

SummaryContent MenuViewFeeds::summaryContent(Span span)
{
    const StyledText leadingSpaces{{QStringLiteral("  "), RunWeight::regular, RunColor::label}};
    if (!m_history.mergeDone())
        return {summaryAttributed(span, ellipsis), leadingSpaces, {}, {}};

    const Chart chart = m_history.chart(span);
    SummaryContent content;
    content.summary = summaryAttributed(span, groupedBigFmt(chart.rangeTok) + QStringLiteral(" tok"));
    content.chart = summaryChart(span, chart);
    content.bars = leadingSpaces;
    const QStringList bars = characters(chart.bars);
    for (qsizetype i = 0; i < bars.size(); ++i) {
        const QString &character = bars[i];
        // The peak is tested first, so it stays orange even if its character is a middle dot. The
        // index counts whole characters, which is why the bars were split with characters() and
        // not by UTF-16 unit.
        const RunColor color = i == chart.peakIdx       ? RunColor::orange
                               : character == middleDot ? RunColor::secondaryLabel
                                                        : RunColor::label;
        content.bars.append({character, RunWeight::regular, color});
    }
    const QString detail = summaryDetail(span, chart);
    if (!detail.isEmpty())
        content.detail = {{QStringLiteral("  ") + detail, RunWeight::regular, RunColor::secondaryLabel}};
    return content;
}

QString MenuViewFeeds::summaryDetail(Span span, const Chart &chart)
{
    const qint64 revision = m_history.daysRevision();
    // Both parts of the key must match: new history data moves the revision, and another span
    // needs other figures. An empty text is cached too, so a span without activity is not worked
    // out again.
    if (m_summaryDetailCache && m_summaryDetailCache->rev == revision && m_summaryDetailCache->span == span)
        return m_summaryDetailCache->text;

    QStringList parts;
    if (chart.rangeSpend > 0 && !m_proxyBillsNothing())
        parts << groupedMoney(chart.rangeSpend) + QStringLiteral(" burned");
    if (chart.rangeReqs > 0)
        parts << groupedBigFmt(chart.rangeReqs) + QStringLiteral(" reqs");
    const QList<SourceLine> sources = m_history.sourceLines(span);
    // The line named "other" is passed over, since it names no single source. The first remaining
    // line counts as the top one, which relies on the order sourceLines() gives; when nothing
    // remains, the part is left out.
    const auto top = std::find_if(sources.cbegin(), sources.cend(),
                                  [](const SourceLine &line) { return line.name != u"other"; });
    if (top != sources.cend()) {
        QString topPart = QStringLiteral("top: ") + DisplayText::isolatedLabel(top->name);
        if (const QString scope = m_history.breakdownScope(span, Breakdown::Kind::sources); !scope.isEmpty())
            topPart += QStringLiteral(" (") + scope + u')';
        parts << topPart;
    }
    m_summaryDetailCache = DetailCache{revision, span, parts.join(QStringLiteral(" · "))};
    return m_summaryDetailCache->text;
}

TopModelsContent MenuViewFeeds::topModelsContent(Span span)
{
    if (!m_history.mergeDone())
        return {};
    const qint64 revision = m_history.daysRevision();
    // The scope is stored with the list, so the header always describes the same revision and span
    // as the rows under it.
    if (!m_topModelsCache || m_topModelsCache->rev != revision || m_topModelsCache->span != span)
        m_topModelsCache = TopModelsCache{revision, span, m_history.topModels(span, 5),
                                          m_history.breakdownScope(span, Breakdown::Kind::models)};
    const QList<ModelTotal> &list = m_topModelsCache->list;
    if (list.isEmpty())
        return {};

    QStringList names;
    qsizetype pad = 1;
    for (const ModelTotal &model : list) {
        names << DisplayText::isolatedLabel(shortModelName(model.name));
        pad = std::max(pad, characterCount(names.last()));
    }
    // The column is as wide as the longest name, but at most 24 characters, so one long name
    // cannot push all the figures far right. With names of 5 and 9 characters the pad is 9, and
    // the gaps are 4 + 3 = 7 and 0 + 3 = 3 spaces. A name longer than 24 still gets the 3 spaces,
    // because the difference is held at 0.
    pad = std::min<qsizetype>(pad, 24);

    TopModelsContent content;
    QString header = QStringLiteral("  Top models");
    if (!m_topModelsCache->scope.isEmpty())
        header += QStringLiteral(" · ") + m_topModelsCache->scope;
    content.header = {{header, RunWeight::regular, RunColor::secondaryLabel}};
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ModelTotal &model = list[i];
        // In plain text the names are padded to line the figures up; a view
        // in a proportional font puts the figures in a column of their own.
        const QString gap =
            QString(std::max<qsizetype>(0, pad - characterCount(names[i])), u' ') + QStringLiteral("   ");
        QString figures = groupedBigFmt(model.tokens) + QStringLiteral(" tok");
        if (model.spend > 0)
            figures += QStringLiteral(" · ") + groupedMoney(model.spend);
        content.rows.append({{QStringLiteral("  ") + names[i], RunWeight::regular, RunColor::label},
                             {gap, RunWeight::regular, RunColor::label, true},
                             {figures, RunWeight::regular, RunColor::label}});
    }
    return content;
}

SummaryChart summaryChart(Span span, const Chart &chart)
{
    SummaryChart result;
    result.values = chart.barTokens;
    result.peakIndex = chart.peakIdx;
    // An index outside the bars, as with an empty chart, leaves the peak's text empty instead of
    // reading past the list.
    if (chart.peakIdx >= 0 && chart.peakIdx < chart.barTokens.size())
        result.peakValue = groupedBigFmt(chart.barTokens[chart.peakIdx]);
    const qsizetype count = chart.barStarts.size();
    // The menu speaks English, as its other texts do ("Dec 6", not the C locale's "6" for a day's initial).
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // A day is named as the history names it: by the local date at noon of its UTC day.
    const auto localDate = [](Instant dayStart) {
        // Half a day is added before the conversion because midnight UTC is still the day before
        // in the west: at UTC-5 it is 19:00 of the previous date, while noon UTC is 07:00 of the
        // right one. The instant is in seconds, Qt wants milliseconds.
        return QDateTime::fromMSecsSinceEpoch(qint64((dayStart + DayKey::secondsPerDay / 2) * 1000),
                                              Qt::LocalTime)
            .date();
    };
    for (qsizetype i = 0; i < count; ++i) {
        const QDate date = localDate(chart.barStarts[i]);
        // Each bar gets exactly one label, an empty one where there is no room, so labels and bars
        // keep the same index. Seven bars show seven day initials; thirty bars show a date at 0
        // and 29 and 28 empty strings between them.
        if (span == Span::day && count == 1)
            result.labels << QStringLiteral("today");
        else if (count <= 7)
            result.labels << english.dayName(date.dayOfWeek(), QLocale::NarrowFormat);
        else if (i == 0 || i == count - 1)
            result.labels << english.toString(date, QStringLiteral("MMM d"));
        else
            result.labels << QString();
    }
    return result;
}

StyledText summaryAttributed(Span span, const QString &tokens)
{
    return {{QStringLiteral("Tokens burned · ") + spanRawValue(span) + QStringLiteral(": "),
             RunWeight::regular, RunColor::secondaryLabel},
            {tokens, RunWeight::semibold, RunColor::orange}};
}

StyledText budgetRowText(const BudgetStatus &status)
{
    const QString line = groupedAmounts(budgetLine(status));
    // Splits the line at its first dollar sign, so "a $3 / $10" becomes the caption "a " and the
    // figures "$3 / $10". The line has to contain one: indexOf() would otherwise give -1, which
    // first() and sliced() do not accept.
    const qsizetype figuresAt = line.indexOf(u'$');
    RunColor figures = RunColor::label;
    RunColor caption = RunColor::secondaryLabel;
    // Outside the normal level the caption takes the colour of the figures, so the whole row
    // stands out: red when critical, orange for any other level.
    if (status.level != BudgetLevel::normal) {
        figures = status.level == BudgetLevel::critical ? RunColor::red : RunColor::orange;
        caption = figures;
    }
    return {{QStringLiteral("  ") + line.first(figuresAt), RunWeight::regular, caption},
            {line.sliced(figuresAt), RunWeight::semibold, figures}};
}

QString shortModelName(const QString &name, int max)
{
    static const QStringList prefixes{
        QStringLiteral("anthropic/"),  QStringLiteral("openai/"),    QStringLiteral("google/"),
        QStringLiteral("meta-llama/"), QStringLiteral("mistralai/"), QStringLiteral("deepseek-ai/"),
        QStringLiteral("x-ai/"),       QStringLiteral("qwen/"),      QStringLiteral("moonshotai/"),
        QStringLiteral("bedrock/"),    QStringLiteral("azure/"),     QStringLiteral("amazon/")};
    QString result = name;
    for (const QString &prefix : prefixes) {
        // Only one prefix is dropped, and the match is case-sensitive: "bedrock/anthropic/x"
        // becomes "anthropic/x".
        if (result.startsWith(prefix)) {
            result = result.mid(prefix.size());
            break;
        }
    }
    const QStringList split = characters(result);
    if (split.size() <= max)
        return result;
    // The ellipsis counts towards the limit: with max 5, "abcdefg" becomes "abcd…". Cutting the
    // split list and not the string keeps a surrogate pair from being halved.
    return split.mid(0, max - 1).join(QString()) + ellipsis;
}

Span nextSummarySpan(Span span)
{
    // Steps day, week, month, year and back to day. Quarter and all are outside that round and
    // lead into it at month. Without a default label, a compiler can warn when a new span is not
    // handled here.
    switch (span) {
    case Span::day:
        return Span::week;
    case Span::week:
        return Span::month;
    case Span::month:
        return Span::year;
    case Span::year:
        return Span::day;
    case Span::quarter:
    case Span::all:
        break;
    }
    return Span::month;
}
