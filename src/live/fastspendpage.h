// SPDX-License-Identifier: MIT
#pragma once

#include "live/spendlogpage.h"

#include <QByteArray>

#include <limits>
#include <optional>

// The common case of a spend-log page read with a SIMD JSON parser: a page
// of plain objects, as current proxies send it. It gives exactly the rows
// the general reader gives, or nothing when the page holds anything that
// reader treats in its own way (JSON nested in texts other than the tags that
// current releases send so, numbers Qt refuses,
// byte order marks, malformed JSON, another shape); the general reader then
// decides. Thread-safe.
namespace FastSpendPage {

// Why a page asked for maxRows rows is faulty, found before its rows are made.
struct Faulty
{
    qsizetype rowsSent = 0; // its row list holds more than maxRows entries: how many
    // Its text holds far more JSON values than maxRows rows do: not even
    // parsed, as the parser's tape takes several times the text of tiny values.
    bool tooDense = false;
};

// With faulty given, a faulty page gives an absent result and says why there.
std::optional<SpendLogPage> read(const QByteArray &body,
                                 qsizetype maxRows = std::numeric_limits<qsizetype>::max(),
                                 Faulty *faulty = nullptr);

} // namespace FastSpendPage
