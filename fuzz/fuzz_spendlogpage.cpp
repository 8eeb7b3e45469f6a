// SPDX-License-Identifier: MIT
// A spend-log page as the proxy might send it: classified like an answer of
// status 200, then its rows ingested into a live store, twice.

#include "fuzzcheck.h"
#include "live/fastspendpage.h"
#include "live/livestore.h"
#include "live/spendlogpage.h"
#include "platform/httpsession.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

constexpr Instant now = 1'767'225'600; // 2026-01-01, far enough ahead of most seeds' stamps

bool finite(const Req &req)
{
    return std::isfinite(req.start) && std::isfinite(req.end) && std::isfinite(req.genStart) &&
           std::isfinite(req.prompt) && std::isfinite(req.completion) && std::isfinite(req.cached) &&
           std::isfinite(req.spend);
}

// The same requests under the same ids; where they stand in the end-time
// index may differ.
bool sameRequests(const LiveStore::Requests &a, const LiveStore::Requests &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !(other->req == it->req))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HttpReply reply;
    reply.outcome = HttpReply::Outcome::completed;
    reply.status = 200;
    reply.body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    const PageResult result = SpendPage::classify(reply, QStringLiteral("/home/user/.env"));
    const auto *page = std::get_if<SpendLogPage>(&result);
    if (!page) {
        fuzzRequire(!std::get<FetchFailure>(result).message.isEmpty(), "a failure says why");
        return 0;
    }
    fuzzRequire(page->totalPages >= 0 && page->totalPages <= 10'000, "the page count is cut to 0 ... 10,000");
    // The fast reader answers only where it reads a page as the general one does.
    if (const std::optional<SpendLogPage> fast = FastSpendPage::read(reply.body)) {
        const PageResult general = SpendPage::parsePage(reply.body);
        const auto *slow = std::get_if<SpendLogPage>(&general);
        fuzzRequire(slow && slow->rows == fast->rows && slow->totalPages == fast->totalPages,
                    "the fast reader gives the general reader's rows and page count");
        fuzzRequire(slow->total == fast->total && slow->totalCapped == fast->totalCapped &&
                        slow->uncredited == fast->uncredited,
                    "the fast reader gives the general reader's row count and uncredited rows");
    }

    LiveStore store;
    double creditedTokens = 0;
    double creditedSpend = 0;
    const auto credit = [&](const Req &req, double tokens, double spend, bool resnapshot) {
        creditedTokens += tokens;
        creditedSpend += spend;
        fuzzRequire(std::isfinite(tokens) && tokens >= 0, "credited tokens are a finite growth");
        fuzzRequire(!resnapshot || (std::isfinite(spend) && spend >= 0), "a regrowth credits no decrease");
        fuzzRequire(finite(req), "a credited request has finite figures");
    };
    store.ingest(page->rows, now, credit);
    store.countUncredited(page->uncredited);
    const qint64 known =
        store.knownStarts(std::numeric_limits<qint64>::min() / 2, std::numeric_limits<qint64>::max() / 2);
    fuzzRequire(known >= 0 && known <= page->rows.size() + page->uncredited.size(),
                "each request read is known once at most");
    std::optional<Instant> latest;
    for (const LiveStored &stored : store.reqs()) {
        const Req &req = stored.req;
        fuzzRequire(finite(req), "stored requests have finite figures");
        fuzzRequire(req.start < req.end, "a request starts before it ends");
        fuzzRequire(req.start <= req.genStart && req.genStart < req.end, "output starts within the request");
        fuzzRequire(req.end <= now, "no request ends after now");
        fuzzRequire(req.prompt >= 0 && req.completion >= 0 && req.cached >= 0,
                    "token counts are not negative");
        fuzzRequire(!req.model.isEmpty() && !req.source.isEmpty(), "every request has a model and a source");
        if (!latest || req.end > *latest)
            latest = req.end;
    }
    fuzzRequire(store.newestEnd() == latest, "newestEnd is the latest end held");

    // The next poll brings the same rows again: nothing is credited twice. Two
    // versions of one request in a page still replace each other and report
    // it, but with no growth, which the history drops.
    creditedTokens = 0;
    creditedSpend = 0;
    const LiveStore::Requests before = store.reqs();
    store.ingest(page->rows, now, credit);
    fuzzRequire(creditedTokens == 0 && creditedSpend == 0, "the same page ingested again credits nothing");
    fuzzRequire(sameRequests(store.reqs(), before), "the same page ingested again changes nothing");
    store.countUncredited(page->uncredited);
    fuzzRequire(store.knownStarts(std::numeric_limits<qint64>::min() / 2,
                                  std::numeric_limits<qint64>::max() / 2) == known,
                "rows read again are not counted again");

    // An eviction planned over the store removes exactly what it names.
    const EvictionPlan plan = planEviction(before, now - 3605, 3);
    const int removed = store.applyEviction(plan);
    fuzzRequire(removed == plan.remove.size() && store.reqs().size() == before.size() - removed,
                "an eviction over an unchanged store removes what it planned");
    return 0;
}
