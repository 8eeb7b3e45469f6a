// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace SourceLabel {
// The first 64 user-perceived characters of a source name, so that a long
// label never grows a day's entry without bound and a cut never splits a
// character in two.
QString cut(const QString &name);
} // namespace SourceLabel
