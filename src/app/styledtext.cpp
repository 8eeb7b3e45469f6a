// SPDX-License-Identifier: MIT
#include "app/styledtext.h"

// Joins styled runs, either into bare text without weights and colours or, keeping them, into one
// longer line.
QString plainText(const StyledText &text)
{
    QString plain;
    for (const StyledRun &run : text)
        plain += run.text;
    return plain;
}

StyledText attrRow(const QList<StyledText> &parts)
{
    StyledText row;
    for (const StyledText &part : parts)
        row += part;
    return row;
}
