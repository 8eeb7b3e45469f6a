// SPDX-License-Identifier: MIT
#include "history/sourcelabel.h"

#include "core/config.h"

#include <QTextBoundaryFinder>

// Shortens a name at a grapheme boundary. Names within the limit in UTF-16 units return at once,
// as they cannot hold more characters than units.
QString SourceLabel::cut(const QString &name)
{
    if (name.size() <= Config::maxSourceLabelChars)
        return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int characters = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++characters == Config::maxSourceLabelChars)
            return name.left(finder.position());
    }
    return name;
}
