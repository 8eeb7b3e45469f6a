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

// A page whose row list holds more than maxRows entries is faulty: its rows
// are never made, the result is absent and rowsSent (when given) says how
// many entries the list held; it is left at 0 otherwise.
std::optional<SpendLogPage> read(const QByteArray &body,
                                 qsizetype maxRows = std::numeric_limits<qsizetype>::max(),
                                 qsizetype *rowsSent = nullptr);

} // namespace FastSpendPage
