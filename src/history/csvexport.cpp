// SPDX-License-Identifier: MIT
#include "history/csvexport.h"

#include "history/breakdown.h"
#include "history/daykey.h"
#include "platform/atomicfile.h"

#include "core/boundedfile.h"
#include "core/format.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>

namespace {

constexpr int maxModelColumns = 8;

QStringList modelColumns(const DayMap &days)
{
    QHash<QString, double> spendByModel;
    for (const DayRec &day : days) {
        for (const DayRec::ModelRec &model : Breakdown::models(day))
            spendByModel[model.name] += model.spend;
    }
    QList<std::pair<QString, double>> ranked;
    for (auto it = spendByModel.cbegin(); it != spendByModel.cend(); ++it)
        ranked.append({it.key(), it.value()});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList columns;
    for (qsizetype i = 0; i < ranked.size() && i < maxModelColumns; ++i)
        columns.append(ranked[i].first);
    columns.sort();
    return columns;
}

// Which days' per-model columns hold only what was seen live, when some do:
// "; on 9 days (2026-03-01 to 2026-03-09) they cover only the requests
// Velvora saw live". Part of the columns line, so that the header stays
// where readers of earlier exports find it.
QString liveOnlyNote(const DayMap &days)
{
    QStringList liveOnly;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        if (DayKey::dayStart(it.key()) && !Breakdown::covers(*it, Breakdown::Kind::models))
            liveOnly.append(it.key());
    }
    if (liveOnly.isEmpty())
        return {};
    QString range = liveOnly.constFirst();
    if (liveOnly.size() > 1)
        range += QStringLiteral(" to ") + liveOnly.constLast();
    return QStringLiteral("; on ") + QString::number(liveOnly.size()) +
           (liveOnly.size() == 1 ? QStringLiteral(" day (") : QStringLiteral(" days (")) + range +
           QStringLiteral(") they cover only the requests Velvora saw live, not the whole day");
}

} // namespace

QString CsvExport::textCell(const QString &text)
{
    // A spreadsheet runs a cell that starts like a formula; a leading
    // apostrophe makes it plain text, as spreadsheet-safe exporters do.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return csvField(u'\'' + text);
    return csvField(text);
}

QString CsvExport::csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString CsvExport::csvDocument(const DayMap &days, Form form)
{
    const QStringList columns = modelColumns(days);
    QString header = QStringLiteral("date,tokens,completion,spend,requests");
    for (const QString &column : columns)
        header += u',' + textCell(column + QStringLiteral(" spend"));

    static const QString lineEnd = QStringLiteral("\r\n");
    QString document;
    document.reserve(256 + days.size() * (64 + 12 * columns.size()));
    if (form == Form::annotated) {
        document += QChar(0xFEFF);
        document +=
            QStringLiteral("# Velvora daily history CSV. UTF-8 with BOM; RFC-4180 quoting; one row per "
                           "UTC day, oldest first.") +
            lineEnd;
        document += QStringLiteral("# Columns: ") + header;
        if (!columns.isEmpty())
            document +=
                QStringLiteral(" (per-model columns appear only when this history has per-model data") +
                liveOnlyNote(days) + u')';
        document += lineEnd;
    }
    document += header + lineEnd;

    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        document += textCell(it.key()) + u',' + Format::fixed(it->tokens, 1) + u',' +
                    Format::fixed(it->completion, 1) + u',' + Format::fixed(it->spend, 6) + u',' +
                    Format::fixed(it->requests, 0);
        const QList<DayRec::ModelRec> dayModels = Breakdown::models(*it);
        for (const QString &column : columns) {
            document += u',';
            bool present = false;
            double spend = 0;
            for (const DayRec::ModelRec &model : dayModels) {
                if (model.name == column) {
                    present = true;
                    spend += model.spend;
                }
            }
            if (present)
                document += Format::fixed(spend, 6);
        }
        document += lineEnd;
    }
    return document;
}

std::optional<QString> CsvExport::targetRefusal(const QString &path)
{
    if (auto refusal = BoundedFile::replaceRefusal(path))
        return refusal;
    // A link to a FIFO or a device (/dev/stdout) says where the document is
    // meant to go, and replacing the link would not put it there.
    struct stat target
    {};
    if (QFileInfo(path).isSymLink() && ::stat(QFile::encodeName(path).constData(), &target) == 0 &&
        !S_ISREG(target.st_mode))
        return QStringLiteral("a link to something that is ") + BoundedFile::notRegularText(target.st_mode) +
               QStringLiteral("; left as it is");
    return std::nullopt;
}

std::optional<QString> CsvExport::writeDocument(const QString &document, const QString &path)
{
    if (auto refusal = targetRefusal(path))
        return refusal;
    // The team's spend by day and model: for the user's eyes only, like the history.
    return AtomicFile::write(path, document.toUtf8(), 0600);
}
