#include "core/records.h"

#include <algorithm>

double Req::fresh() const
{
    return completion + std::max(prompt - cached, 0.0);
}

std::optional<Shares> Req::fractions(Instant from, Instant to) const
{
    const double overlap = std::min(to, end) - std::max(from, start);
    if (overlap <= 0)
        return std::nullopt;
    const double outputOverlap = std::min(to, end) - std::max(from, genStart);
    return Shares{overlap / (end - start), std::max(outputOverlap, 0.0) / (end - genStart)};
}
