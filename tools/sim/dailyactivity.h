// SPDX-License-Identifier: MIT
#pragma once

#include "simspendlog.h"
#include "simtypes.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>

// The figures of one stored daily-activity row.
struct DayMetrics
{
    double spend = 0;
    qint64 prompt = 0;
    qint64 completion = 0;
    qint64 cacheRead = 0;
    qint64 cacheCreation = 0;
    qint64 successful = 0;
    qint64 failed = 0;

    qint64 requests() const { return successful + failed; }
    void add(const DayMetrics &other);
    void add(const SimRequest &request);
};

// One stored row of the proxy's daily table: a day, a key and a model.
struct DayRow
{
    qint64 day = 0; // days since 1970-01-01
    QString keyAlias;
    QString model;
    DayMetrics metrics;
};

// The proxy's daily activity table. Past days come from per-day aggregates
// derived from the seed (cheap for any number of days); today is summed from
// the generated spend logs, so it agrees with them; hand-logged requests
// count on their own day.
class DailyActivity
{
public:
    DailyActivity(const SimOptions &options, SimSpendLog &log);

    // The stored rows of the days [firstDay, lastDay] as the proxy holds them
    // at `now` (our clock; `skew` shifts the proxy's days), newest day first.
    QList<DayRow> rows(qint64 firstDay, qint64 lastDay, Instant now, double skew);
    // Stores one row of a key and model not seen before on the proxy's today,
    // with one small request; it comes after the day's other rows (a higher id).
    void insertRowForToday(Instant now, double skew);

private:
    using Combo = QPair<QString, QString>; // key alias, model
    QMap<Combo, DayMetrics> syntheticDay(qint64 day) const;
    QMap<Combo, DayMetrics> generatedSpan(Instant from, Instant to, Instant now);
    QList<DayRow> splitDay(qint64 day, const QMap<Combo, DayMetrics> &combos) const;

    SimOptions m_options;
    SimSpendLog &m_log;
    QHash<qint64, QMap<Combo, DayMetrics>> m_settledHours; // by the hour's start in milliseconds
    QList<DayRow> m_inserted;                              // by insertRowForToday(), oldest first
};

// One page of /user/daily/activity over the stored rows: each page sums only
// its own rows by date, so a day can be split over pages.
QJsonObject dailyActivityPage(const QList<DayRow> &rows, int page, int pageSize);
// /user/daily/activity/aggregated: every row summed by date in one answer.
QJsonObject dailyActivityAggregated(const QList<DayRow> &rows);
