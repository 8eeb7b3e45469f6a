// SPDX-License-Identifier: MIT
#include "simspendlog.h"

#include "simrandom.h"

#include <algorithm>

namespace {

using Bucket = TrafficGenerator::Bucket;

bool newerFirst(const SimRequest &a, const SimRequest &b)
{
    if (a.start != b.start)
        return a.start > b.start;
    return a.requestId < b.requestId;
}

// The rows of one generated bucket that start in the window.
struct Slice
{
    Bucket bucket;
    qsizetype first = 0, last = 0; // positions of the requests starting in the window
    qint64 visible = 0;            // how many of them are logged
};

// The generated rows of a window, newest start first, as slices of buckets.
class GeneratedRows
{
public:
    GeneratedRows(TrafficGenerator &generator, Instant from, Instant to, Instant now) : m_now(now)
    {
        const QList<Bucket> buckets = generator.bucketsFor(from, to);
        for (auto it = buckets.crbegin(); it != buckets.crend(); ++it) {
            const Bucket &bucket = *it;
            if (bucket->start() > now)
                continue; // nothing in it is logged yet
            const auto [first, last] = bucket->range(from, to);
            qint64 visible = last - first;
            // Only requests whose rows are still to be written can be missing.
            for (qsizetype e = bucket->writtenAfter(now); e < bucket->byEnd.size(); ++e) {
                const quint32 position = bucket->byEnd.at(e);
                if (position >= first && position < last && !bucket->requests.at(position).visibleAt(now))
                    --visible;
            }
            if (visible > 0) {
                m_slices.push_back({bucket, first, last, visible});
                m_total += visible;
            }
        }
    }

    struct Cursor
    {
        size_t slice = 0;
        qsizetype position = 0;
    };

    qint64 total() const { return m_total; }
    // The `index`th visible row (index < total()).
    Cursor seek(qint64 index) const
    {
        Cursor cursor;
        while (index >= m_slices.at(cursor.slice).visible)
            index -= m_slices.at(cursor.slice++).visible;
        const Slice &slice = m_slices.at(cursor.slice);
        for (cursor.position = slice.first;; ++cursor.position) {
            if (slice.bucket->requests.at(cursor.position).visibleAt(m_now) && index-- == 0)
                return cursor;
        }
    }
    // The next visible row; false past the last one.
    bool advance(Cursor &cursor) const
    {
        while (cursor.slice < m_slices.size()) {
            const Slice &slice = m_slices.at(cursor.slice);
            while (++cursor.position < slice.last) {
                if (slice.bucket->requests.at(cursor.position).visibleAt(m_now))
                    return true;
            }
            if (++cursor.slice < m_slices.size())
                cursor.position = m_slices.at(cursor.slice).first - 1;
        }
        return false;
    }
    const GeneratedRequest &at(const Cursor &cursor) const
    {
        return m_slices.at(cursor.slice).bucket->requests.at(cursor.position);
    }

private:
    Instant m_now;
    std::vector<Slice> m_slices; // newest first
    qint64 m_total = 0;
};

// The session figures over the window of the generated session that `request` belongs to.
SessionTotals generatedSession(TrafficGenerator &generator, const GeneratedRequest &request, Instant from,
                               Instant to, Instant now)
{
    SessionTotals totals;
    const auto [first, last] = TrafficGenerator::sessionSpan(request.start);
    const auto belongs = [&request](const GeneratedRequest &other) {
        return other.inSession && other.key == request.key;
    };
    for (const Bucket &bucket : generator.bucketsFor(std::max(from, first), std::min({to, last, now}))) {
        const auto [low, high] = bucket->range(from, to);
        if (low == 0 && high == bucket->requests.size()) {
            // The whole bucket: its final figures, less what is not final yet.
            totals += bucket->sessions.at(request.key);
            for (qsizetype e = bucket->writtenAfter(now); e < bucket->byEnd.size(); ++e) {
                const GeneratedRequest &other = bucket->requests.at(bucket->byEnd.at(e));
                if (!belongs(other))
                    continue;
                totals -= TrafficGenerator::sessionShare(other, false);
                if (other.visibleAt(now))
                    totals += TrafficGenerator::sessionShare(other, true);
            }
            continue;
        }
        for (qsizetype i = low; i < high; ++i) {
            const GeneratedRequest &other = bucket->requests.at(i);
            if (belongs(other) && other.visibleAt(now))
                totals += TrafficGenerator::sessionShare(other, !other.finalAt(now));
        }
    }
    return totals;
}

void addRow(SessionTotals &totals, const SimRequest &row)
{
    ++totals.count;
    if (row.failed)
        return;
    totals.spend += row.spend;
    totals.prompt += row.prompt;
    totals.completion += row.completion;
}

} // namespace

SimSpendLog::SimSpendLog(quint64 seed, double requestsPerSecond, DurationShape durations, BatchWrites writes,
                         bool tiesUnordered)
    : m_generator(seed, requestsPerSecond, durations, writes), m_tiesUnordered(tiesUnordered), m_seed(seed)
{}

void SimSpendLog::add(const SimRequest &request)
{
    m_added[request.requestId].append(request);
}

const SimRequest *SimSpendLog::visibleVersion(const QList<SimRequest> &versions, Instant now)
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
        const SimRequest *row = visibleVersion(versions, now);
        if (row && row->start >= from && row->start <= to)
            visit(*row);
    }
}

SimLogPage SimSpendLog::page(Instant from, Instant to, Instant now, qsizetype offset, qsizetype limit,
                             bool sessions)
{
    SimLogPage page;
    const GeneratedRows generated(m_generator, from, to, now);
    QList<const SimRequest *> added;
    forEachAdded(from, to, now, [&added](const SimRequest &row) { added.append(&row); });
    std::sort(added.begin(), added.end(),
              [](const SimRequest *a, const SimRequest *b) { return newerFirst(*a, *b); });
    page.total = generated.total() + added.size();
    if (offset >= page.total || limit <= 0)
        return page;
    // Rows of equal start come back in another order on every query: read a
    // margin around the page, reorder each run of ties, then cut the page
    // out, so a run that straddles a page boundary may repeat one row on the
    // next page and skip another.
    const qsizetype wantedOffset = offset;
    const qsizetype wantedLimit = limit;
    if (m_tiesUnordered) {
        constexpr qsizetype margin = 16;
        offset = std::max<qsizetype>(0, offset - margin);
        limit += wantedOffset - offset + margin;
    }

    // Hand-logged rows merge into the generated ones: before row `offset`
    // come `merged` of them, the largest count whose last one still sorts
    // before the generated row that would follow it.
    const auto addedBefore = [&](const SimRequest &row, qint64 index) {
        if (index >= generated.total())
            return true;
        const GeneratedRequest &other = generated.at(generated.seek(index));
        if (row.start != other.start)
            return row.start > other.start;
        return row.requestId < m_generator.requestId(other);
    };
    qint64 low = std::max<qint64>(0, offset - generated.total());
    qint64 high = std::min<qint64>(offset, added.size());
    while (low < high) {
        const qint64 middle = (low + high + 1) / 2;
        if (addedBefore(*added.at(middle - 1), offset - middle))
            low = middle;
        else
            high = middle - 1;
    }
    qsizetype nextAdded = low;
    qint64 nextGenerated = offset - low;
    bool more = nextGenerated < generated.total(); // generated rows left
    GeneratedRows::Cursor cursor = more ? generated.seek(nextGenerated) : GeneratedRows::Cursor{};

    QList<const GeneratedRequest *> sources; // the generated request of each row, if any
    while (page.rows.size() < limit && (more || nextAdded < added.size())) {
        const bool takeAdded = nextAdded < added.size() && (!more || [&] {
                                   const SimRequest &row = *added.at(nextAdded);
                                   const GeneratedRequest &other = generated.at(cursor);
                                   if (row.start != other.start)
                                       return row.start > other.start;
                                   return row.requestId < m_generator.requestId(other);
                               }());
        if (takeAdded) {
            page.rows.append(*added.at(nextAdded++));
            sources.append(nullptr);
            continue;
        }
        const GeneratedRequest &request = generated.at(cursor);
        page.rows.append(*m_generator.rowAt(request, now));
        sources.append(&request);
        more = generated.advance(cursor);
    }
    if (m_tiesUnordered) {
        SimRandom random = SimRandom::forParts({m_seed, 0x7135ull, ++m_queries});
        // A run touching an edge of what was read may go on beyond it: it
        // is left as it is, unless that edge is the window's own.
        const bool moreBefore = offset > 0;
        const bool moreAfter = offset + page.rows.size() < page.total;
        for (qsizetype first = 0; first < page.rows.size();) {
            qsizetype last = first + 1;
            while (last < page.rows.size() && page.rows.at(last).start == page.rows.at(first).start)
                ++last;
            const bool edge = (first == 0 && moreBefore) || (last == page.rows.size() && moreAfter);
            for (qsizetype i = last - 1; !edge && i > first; --i) {
                const qsizetype j = first + random.below(int(i - first + 1));
                page.rows.swapItemsAt(i, j);
                sources.swapItemsAt(i, j);
            }
            first = last;
        }
        const qsizetype cut = wantedOffset - offset;
        page.rows = page.rows.mid(cut, wantedLimit);
        sources = sources.mid(cut, wantedLimit);
    }

    if (!sessions)
        return page;
    // Session figures cover the whole session within the window, not only this page.
    QHash<QString, SessionTotals> totals;
    for (qsizetype i = 0; i < page.rows.size(); ++i) {
        const QString &id = page.rows.at(i).sessionId;
        if (id.isEmpty() || totals.contains(id))
            continue;
        SessionTotals session;
        if (sources.at(i))
            session = generatedSession(m_generator, *sources.at(i), from, to, now);
        for (const SimRequest *row : std::as_const(added)) {
            if (row->sessionId == id)
                addRow(session, *row);
        }
        totals.insert(id, session);
    }
    for (const SimRequest &row : std::as_const(page.rows)) {
        const auto found = totals.constFind(row.sessionId);
        page.sessions.append(found == totals.constEnd() ? std::nullopt : std::optional(*found));
    }
    return page;
}
