// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// The two weights of the menu's row font.
enum class RunWeight
{
    regular,  // ordinary rows
    semibold, // figures that carry the point of a row
};

// Colours by role; the menu draws them in the desktop's palette.
enum class RunColor
{
    label,          // primary text
    secondaryLabel, // hints, captions and status lines
    orange,         // the figure to look at, the peak bar, a budget nearly spent
    red,            // a budget spent or about to be
};

// One run of text in one style.
struct StyledRun
{
    QString text;
    RunWeight weight = RunWeight::regular;
    RunColor color = RunColor::label;
    // Spaces that line up what follows in a column: plain text keeps them; a
    // view drawn in a proportional font starts the next run at its column
    // instead, where the rows it shows put it.
    bool columnGap = false;
    friend bool operator==(const StyledRun &, const StyledRun &) = default;
};

// A line of text made of styled runs, drawn left to right.
using StyledText = QList<StyledRun>;

QString plainText(const StyledText &text);
// The pieces concatenated into one line.
StyledText attrRow(const QList<StyledText> &parts);
