// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One spend-log row read into a request, keyed by the proxy's request id.
struct SpendRow
{
    QString id;
    Req req;
    friend bool operator==(const SpendRow &, const SpendRow &) = default;
};

// A row the proxy counts that stands for no request (a failure that cost
// nothing): its id and start, so that what was read can be matched against
// the proxy's count.
struct UncreditedRow
{
    QString id;
    Instant start = 0;
    friend bool operator==(const UncreditedRow &, const UncreditedRow &) = default;
};

// Reads one row of a spend-log page. Absent for a row that cannot stand for a
// request: no id, no readable start, or a failure that cost nothing. Whether
// the request has ended by now is the store's decision, not the reader's.
std::optional<SpendRow> readSpendRow(const QJsonObject &row);

// The id and start of a row readSpendRow() does not take although it has
// both: a failure that cost nothing.
std::optional<UncreditedRow> readUncreditedRow(const QJsonObject &row);

// The readable rows of a page, in page order; the uncredited ones, when asked for.
QList<SpendRow> readSpendRows(const QJsonArray &rows, QList<UncreditedRow> *uncredited = nullptr);
