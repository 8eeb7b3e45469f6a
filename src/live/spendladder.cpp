// SPDX-License-Identifier: MIT
#include "live/spendladder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Polls come about a second apart, never exactly: a band due every n seconds
// must not wait a whole extra poll for a few milliseconds.
constexpr double pollSlack = 0.25;

} // namespace

QList<StartRange> SpendLadder::due(Instant now, double horizon, double ahead)
{
    const auto second = qint64(std::floor(now));
    const qint64 bottom = second - qint64(std::ceil(std::max(horizon, double(newestBand))));
    QList<StartRange> bands;
    qint64 nearAge = 0;
    qint64 farAge = newestBand;
    for (qsizetype band = 0; second - nearAge > bottom; ++band) {
        if (m_checkedAt.size() <= band)
            m_checkedAt.append(-std::numeric_limits<double>::infinity());
        const double every = band == 0 ? 0 : double(farAge) * checkFraction;
        if (now - m_checkedAt.at(band) >= every - pollSlack) {
            m_checkedAt[band] = now;
            const qint64 to = band == 0 ? second + qint64(std::ceil(ahead)) : second - nearAge;
            bands.append({std::max(second - farAge, bottom), to});
        }
        nearAge = farAge;
        farAge *= 2;
    }
    return bands;
}

std::optional<std::pair<StartRange, StartRange>> SpendLadder::split(StartRange range, qint64 newest)
{
    if (range.seconds() < 2)
        return std::nullopt;
    // A burst in the last second or two leaves too little of the past to
    // halve: a "half" that is the whole range would be asked for forever.
    const qint64 end = std::clamp(newest, range.from, range.to);
    const qint64 reach = end - range.from >= 2 ? end - range.from : range.seconds();
    const qint64 middle = range.from + reach / 2;
    return std::pair<StartRange, StartRange>{{range.from, middle}, {middle, range.to}};
}
