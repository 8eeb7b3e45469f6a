/*
 * Answers which spend-log rows can be seen at a given moment for requests that start in a time
 * window. Generated traffic and requests added by hand are merged into one list, built anew on
 * each call and sorted by newest start. Added requests are kept as lists of versions per request
 * id, and at most one version of each is reported.
 */
#include "spendlog.h"

#include <algorithm>

SpendLog::SpendLog(quint64 seed, double requestsPerSecond) : m_generator(seed, requestsPerSecond)
{}

void SpendLog::add(const SimRequest &request)
{
    m_added[request.requestId].append(request);
}

const SimRequest *SpendLog::addedVisibleAt(const QList<SimRequest> &versions, Instant now) const
{
    // The version logged last (by its logging time) wins, as a row update would.
    const SimRequest *visible = nullptr;
    for (const SimRequest &version : versions) {
        // With equal logging times the version added later wins, because the comparison is >= and
        // versions are kept in the order added.
        if (version.visibleFrom() <= now && (!visible || version.visibleFrom() >= visible->visibleFrom()))
            visible = &version;
    }
    return visible;
}

void SpendLog::forEachAdded(Instant from, Instant to, Instant now,
                            const std::function<void(const SimRequest &)> &visit) const
{
    for (const QList<SimRequest> &versions : m_added) {
        const SimRequest *row = addedVisibleAt(versions, now);
        // The version is chosen before the window is tested, so an older version never stands in
        // for one whose start lies outside.
        if (row && row->start >= from && row->start <= to)
            visit(*row);
    }
}

QList<SimRequest> SpendLog::rows(Instant from, Instant to, Instant now)
{
    QList<SimRequest> found;
    m_generator.forEachStartingIn(from, to, [&](const GeneratedRequest &request) {
        if (const SimRequest *row = request.visibleAt(now))
            found.append(*row);
    });
    forEachAdded(from, to, now, [&](const SimRequest &row) { found.append(row); });
    std::sort(found.begin(), found.end(), [](const SimRequest &a, const SimRequest &b) {
        if (a.start != b.start)
            return a.start > b.start;
        return a.requestId < b.requestId;
    });
    return found;
}
