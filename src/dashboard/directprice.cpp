// SPDX-License-Identifier: MIT
#include "dashboard/directprice.h"

#include <QString>

namespace {

// Dollars per million tokens; the first matching rule wins, so more specific
// names ("gpt-4o-mini") come before the names they contain ("gpt-4o").
double listPricePerMillion(const QString &name)
{
    const auto has = [&name](const char *part) { return name.contains(QLatin1StringView(part)); };
    if (has("opus"))
        return 30;
    if (has("sonnet"))
        return 6;
    if (has("haiku"))
        return 1.5;
    if (has("gpt-4o-mini"))
        return 0.3;
    if (has("gpt-4o"))
        return 5;
    if (has("gpt-5"))
        return 10;
    if (has("o1") || has("o3"))
        return 15;
    if (has("gemini") && has("pro"))
        return 3.5;
    if (has("gemini") && has("flash"))
        return 0.3;
    if (has("deepseek"))
        return 0.8;
    return 3;
}

} // namespace

double estimateDirectPrice(QStringView model, double tokens, double actualSpend)
{
    const double estimate = tokens / 1'000'000 * listPricePerMillion(model.toString().toLower());
    return actualSpend > 0 && actualSpend >= estimate ? actualSpend : estimate;
}
