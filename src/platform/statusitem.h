// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// How a run of the title is tinted; the tray draws it in the desktop's colours.
enum class TitleTint
{
    normal, // the default text colour
    orange, // streaming glyph, or spend of at least $1/hr
    red,    // spend of at least $5/hr
};

// Everything needed to draw the status title: the state glyph, the rate text
// and the money suffix, as separately styled runs.
struct StatusTitle
{
    QString glyph; // "⚡︎", "⚠︎", "·" or empty
    TitleTint glyphTint = TitleTint::normal;
    QString text;        // "12 tok/s", "waiting", "--", ...
    QString moneySuffix; // "$1.20/hr" or empty; drawn after " · "
    TitleTint moneyTint = TitleTint::normal;
    QString plain; // the whole title as one line of text
    // What keeps the figures from coming, and the next step ("No LITELLM_API_KEY
    // in …"); empty when nothing is wrong. A tray shows it in the tooltip, a
    // terminal beside the title.
    QString problem;
    friend bool operator==(const StatusTitle &, const StatusTitle &) = default;
};

// The status item in the tray (or its headless stand-in).
class StatusItem
{
public:
    virtual ~StatusItem() = default;
    // Called only when the plain title changes.
    virtual void setTitle(const StatusTitle &title) = 0;
    // Called on every display tick.
    virtual void setToolTip(const QString &toolTip) = 0;
    virtual void setAccessibility(const QString &label, const QString &value) = 0;
    // Opens the menu as a click on the item would.
    virtual void performClick() = 0;
    // False when the platform gave no visible item (the once report says "(unavailable)").
    virtual bool hasButton() const = 0;
};
