// SPDX-License-Identifier: MIT
#pragma once

#include "live/spendlogpage.h"

#include <QByteArray>

#include <optional>

// The common case of a spend-log page read with a SIMD JSON parser: a page
// of plain objects, as current proxies send it. It gives exactly the rows
// the general reader gives, or nothing when the page holds anything that
// reader treats in its own way (JSON nested in texts other than the tags that
// current releases send so, numbers Qt refuses,
// byte order marks, malformed JSON, another shape); the general reader then
// decides. Thread-safe.
namespace FastSpendPage {

std::optional<SpendLogPage> read(const QByteArray &body);

} // namespace FastSpendPage
