// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Labels come from the proxy (model names, key aliases, user agents) and are
// shown to the user as they are. These keep them from acting on the place
// they are shown in.
namespace DisplayText {
// For a terminal: without control characters (escape sequences, line breaks,
// carriage returns) and without bidirectional controls, so a label can
// neither fake lines nor recolour or reorder the output.
QString forTerminal(const QString &text);
// For a menu row or a tooltip: without control characters or bidirectional
// controls, and a label that holds right-to-left text is isolated, so it
// cannot reorder the rest of its row.
QString isolatedLabel(const QString &text);
// At most max characters, the last of them "…" when cut.
QString cut(const QString &text, int max);
// Lines of at most width characters, broken at spaces (a longer word keeps
// its own line whole), for rows that cannot wrap themselves.
QStringList wrapped(const QString &text, int width);
} // namespace DisplayText
