// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Number texts for people. Every formatter writes a full stop as the decimal
// separator and never groups digits, whatever the process locale says.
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

// The shortest text that reads back as the same double, always with a
// fraction or an exponent: 0.0, 12.5, 0.25, 1e-05, 1e+16. Tiny magnitudes
// (below 1e-4) and huge ones (from 1e16) use the exponent form.
QString realText(double x);
