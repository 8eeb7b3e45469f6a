// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

// What the tokens would have cost bought straight from the model's provider,
// in dollars, from a blended list price per million tokens chosen by the
// model's name. A model billed above that estimate shows its real spend, so
// it never appears to have saved anything.
double estimateDirectPrice(QStringView model, double tokens, double actualSpend);
