// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Number texts for people. Every formatter writes a full stop as the decimal
// separator and never groups digits, whatever the process locale says; the
// grouped forms add commas between thousands for the menu.
namespace Format {
// printf's "%.<precision>f" in the C locale.
QString fixed(double value, int precision);
} // namespace Format

// A rate or a small count: 0.05, 0.1, 12, 9.9k, 10k, 1.0M, 1.00B.
QString fmt(double x);
// A large token count: 999, 1.0k, 999.9k, 950.0M, 0.95B.
QString bigFmt(double x);
// A dollar amount; amounts under half a cent keep their leading digits.
QString money(double x);

// For reading on screen, never for what a script parses (the report, the
// CSV): the whole part of every number in the text that starts with "$"
// grouped by threes, "$6481.12 of $10000" reads "$6,481.12 of $10,000".
QString groupedAmounts(const QString &text);
// A number text of the formatters above with its whole part grouped:
// "1234.56B" reads "1,234.56B"; a text that starts with no digit is returned as it is.
QString groupedNumber(const QString &number);
// money() and bigFmt() grouped for reading.
QString groupedMoney(double x);
QString groupedBigFmt(double x);

// The shortest text that reads back as the same double, always with a
// fraction or an exponent: 0.0, 12.5, 0.25, 1e-05, 1e+16. Tiny magnitudes
// (below 1e-4) and huge ones (from 1e16) use the exponent form.
QString realText(double x);
