#include "simspendlog.h"

#include <algorithm>

namespace {

constexpr qsizetype keptWindows = 4;

bool newerFirst(const SimRequest &a, const SimRequest &b)
{
    if (a.start != b.start)
        return a.start > b.start;
    return a.requestId < b.requestId;
}

} // namespace

SimSpendLog::SimSpendLog(quint64 seed, double requestsPerSecond) : m_generator(seed, requestsPerSecond)
{}

void SimSpendLog::add(const SimRequest &request)
{
    m_added[request.requestId].append(request);
}

const SimRequest *SimSpendLog::addedVisibleAt(const QList<SimRequest> &versions, Instant now) const
{
    // The version logged last (by its logging time) wins, as a row update would.
    const SimRequest *visible = nullptr;
    for (const SimRequest &version : versions) {
        if (version.visibleFrom() <= now && (!visible || version.visibleFrom() >= visible->visibleFrom()))
            visible = &version;
    }
    return visible;
}

void SimSpendLog::forEachAdded(Instant from, Instant to, Instant now,
                               const std::function<void(const SimRequest &)> &visit) const
{
    for (const QList<SimRequest> &versions : m_added) {
        const SimRequest *row = addedVisibleAt(versions, now);
        if (row && row->start >= from && row->start <= to)
            visit(*row);
    }
}

const SimSpendLog::Candidates &SimSpendLog::candidates(Instant from, Instant to)
{
    for (qsizetype i = 0; i < m_recentWindows.size(); ++i) {
        if (m_recentWindows.at(i).from == from && m_recentWindows.at(i).to == to) {
            m_recentWindows.move(i, 0);
            return m_recentWindows.constFirst();
        }
    }
    Candidates fresh;
    fresh.from = from;
    fresh.to = to;
    fresh.buckets = m_generator.bucketsFor(from, to);
    for (const TrafficGenerator::Bucket &bucket : std::as_const(fresh.buckets)) {
        for (const GeneratedRequest &request : *bucket) {
            if (request.full.start >= from && request.full.start <= to)
                fresh.sorted.append(&request);
        }
    }
    std::sort(
        fresh.sorted.begin(), fresh.sorted.end(),
        [](const GeneratedRequest *a, const GeneratedRequest *b) { return newerFirst(a->full, b->full); });
    m_recentWindows.prepend(std::move(fresh));
    if (m_recentWindows.size() > keptWindows)
        m_recentWindows.removeLast();
    return m_recentWindows.constFirst();
}

SpendLogWindow SimSpendLog::window(Instant from, Instant to, Instant now)
{
    SpendLogWindow window;
    const Candidates &generated = candidates(from, to);
    window.keepAlive = generated.buckets;
    window.rows.reserve(generated.sorted.size());
    for (const GeneratedRequest *request : generated.sorted) {
        if (const SimRequest *row = request->visibleAt(now))
            window.rows.append(row);
    }
    bool added = false;
    for (const QList<SimRequest> &versions : std::as_const(m_added)) {
        const SimRequest *row = addedVisibleAt(versions, now);
        if (row && row->start >= from && row->start <= to) {
            window.rows.append(row);
            added = true;
        }
    }
    if (added)
        std::sort(window.rows.begin(), window.rows.end(),
                  [](const SimRequest *a, const SimRequest *b) { return newerFirst(*a, *b); });
    return window;
}
