// SPDX-License-Identifier: MIT
#include "history/activityreader.h"

#include "core/trace.h"
#include "history/activitymerge.h"
#include "history/daykey.h"
#include "live/proxyapi.h"
#include "platform/httpsession.h"

#include <memory>
#include <variant>

namespace {

// Reads a range of days from the proxy, one request at a time, and hands the outcome to a
// callback. The state lives in a shared Walk that the reply handlers capture, which keeps it alive
// between requests. The aggregated route is tried first unless the base URL is known to lack it; a
// 404 leads to readPaged, which cuts the range into segments. From there startSegment, readPage
// and endSegment call one another: pages are read until the merge says stop, a drifted segment is
// read again, and the callback runs when no segment is left.
constexpr double requestTimeout = 60;

// Both days belong to the segment, so the next segment begins on the day after endDay.
struct Segment
{
    QString startDay;
    QString endDay;
};

struct Walk
{
    // Not owned: the session has to exist for as long as handlers may ask it for another page.
    HttpSession &session;
    ActivityReader::Request request;
    std::function<void(const ActivityReader::Outcome &)> done;
    // Grows over all segments and attempts, whereas merge starts anew with each attempt.
    ActivityReader::Outcome outcome;
    QList<Segment> segments;
    qsizetype segment = 0;
    int attempt = 0;
    ActivityMerge merge; // of the current segment's current attempt
};

// A page's body, or the message of its failure.
std::variant<ActivityPage, QString> classify(const HttpReply &reply)
{
    if (reply.outcome != HttpReply::Outcome::completed)
        return reply.errorText;
    if (reply.status != 200 || reply.body.isEmpty())
        return QStringLiteral("history HTTP ") + QString::number(reply.status);
    if (auto page = ActivityPage::parse(reply.body))
        return std::move(*page);
    // The status was fine but the body was not a page, so the message carries the 200.
    return QStringLiteral("history HTTP 200");
}

void noteAuth(const std::shared_ptr<Walk> &walk, const HttpReply &reply)
{
    // A key refused for its role is still the right key: nothing to read afresh.
    if ((reply.status == 401 || reply.status == 403) && walk->request.onAuthRejected &&
        !ProxyApi::refusedRole(reply.status, reply.body))
        walk->request.onAuthRejected();
}

// Declared ahead because startSegment calls it, while its own reply handler leads back to
// startSegment.
void readPage(const std::shared_ptr<Walk> &walk, int page);

void startSegment(const std::shared_ptr<Walk> &walk)
{
    if (walk->segment >= walk->segments.size()) {
        walk->done(walk->outcome);
        return;
    }
    // The pages of an earlier attempt must not be summed with those of the new one, or their days
    // would count twice. The bodies and the page counter in the outcome do carry on.
    walk->merge = ActivityMerge();
    readPage(walk, 1);
}

void endSegment(const std::shared_ptr<Walk> &walk, bool complete)
{
    // With maxDriftRetries at 2, attempts 0, 1 and 2 are possible: a segment is walked at most
    // three times.
    if (walk->merge.drifted() && walk->attempt < ActivityReader::maxDriftRetries) {
        ++walk->attempt;
        traceMark(QStringLiteral("daily activity pages moved during the walk; read again"));
        startSegment(walk);
        return;
    }
    ActivityReader::Outcome &outcome = walk->outcome;
    DatedFigures days = walk->merge.days(complete);
    QStringList uncertain = walk->merge.uncertainDays(complete);
    if (walk->merge.drifted()) {
        // A day at a page's edge may have been read twice: none of them can be trusted.
        outcome.drifted = true;
        for (const auto &[day, figures] : days)
            uncertain.append(day);
        // The days just went to the uncertain list; emptying this one keeps a day from being
        // reported as both full and uncertain.
        days.clear();
    }
    outcome.days.append(days);
    outcome.uncertainDays.append(uncertain);
    // The index moves on and the attempts go back to zero before startSegment, which reads the
    // index to choose the next segment or to finish.
    ++walk->segment;
    walk->attempt = 0;
    startSegment(walk);
}

void readPage(const std::shared_ptr<Walk> &walk, int page)
{
    const Segment &segment = walk->segments.at(walk->segment);
    const auto url = ActivityPage::url(walk->request.baseURL, segment.startDay, segment.endDay, page);
    if (!url) {
        walk->outcome.failure = QStringLiteral("bad history URL");
        walk->done(walk->outcome);
        return;
    }
    const HttpHeaders headers = ProxyApi::authorization(walk->request.key);
    walk->session.get(*url, headers, requestTimeout, [walk, page, url = *url](const HttpReply &reply) {
        noteAuth(walk, reply);
        // Counts replies, so failed pages and pages read again are included.
        ++walk->outcome.pagesRead;
        auto classified = classify(reply);
        if (const QString *message = std::get_if<QString>(&classified)) {
            if (page == 1) {
                // Nothing of this walk was read. The first walk's failure is the read's.
                if (walk->segment == 0 && walk->outcome.bodies.isEmpty()) {
                    walk->outcome.failure = *message;
                    walk->done(walk->outcome);
                    return;
                }
                // Reached when a later segment, or a repeated walk, fails on its first page. What
                // earlier segments gave is kept; this segment is passed over without endSegment,
                // as its merge holds nothing, so its days appear neither as full nor as uncertain.
                walk->outcome.laterFailure = *message;
                ++walk->segment;
                walk->attempt = 0;
                startSegment(walk);
                return;
            }
            walk->outcome.laterFailure = *message;
            // The merge has to know of the gap so that a day at its edge is held back; stepAfter
            // then decides whether the walk goes on.
            walk->merge.addFailedPage();
        } else {
            walk->merge.addPage(std::get<ActivityPage>(classified));
            walk->outcome.bodies.append({url.toString(QUrl::FullyEncoded), reply.body});
        }
        switch (walk->merge.stepAfter(page, walk->request.pageCap)) {
        case ActivityMerge::Step::next:
            readPage(walk, page + 1);
            break;
        case ActivityMerge::Step::endComplete:
            endSegment(walk, true);
            break;
        case ActivityMerge::Step::endCut:
            endSegment(walk, false);
            break;
        }
    });
}

void readPaged(const std::shared_ptr<Walk> &walk)
{
    const ActivityReader::Request &request = walk->request;
    const auto today = DayKey::dayStart(request.todayKey);
    // Split only when today is a real day after the start and within the range. Read on the 10th,
    // a range from the 1st to the 10th becomes the 1st to the 9th, then the 10th alone. The keys
    // are compared as text, which follows date order only while they share one fixed format.
    if (today && request.startDay < request.todayKey && request.todayKey <= request.endDay) {
        const QString yesterday = DayKey::dayKey(*today - DayKey::secondsPerDay);
        walk->segments = {{request.startDay, yesterday}, {request.todayKey, request.endDay}};
    } else {
        walk->segments = {{request.startDay, request.endDay}};
    }
    startSegment(walk);
}

void readAggregated(const std::shared_ptr<Walk> &walk)
{
    const ActivityReader::Request &request = walk->request;
    const auto url = ActivityPage::aggregatedUrl(request.baseURL, request.startDay, request.endDay);
    if (!url) {
        walk->outcome.failure = QStringLiteral("bad history URL");
        walk->done(walk->outcome);
        return;
    }
    const HttpHeaders headers = ProxyApi::authorization(request.key);
    walk->session.get(*url, headers, requestTimeout, [walk, url = *url](const HttpReply &reply) {
        noteAuth(walk, reply);
        ++walk->outcome.pagesRead;
        // Only a completed 404 leads to the paged route. Other failures end the read, as they say
        // nothing about whether the route exists.
        if (reply.outcome == HttpReply::Outcome::completed && reply.status == 404) {
            // An older release: it has only the paged route, and will not gain the other while we run.
            if (walk->request.pagedOnly)
                walk->request.pagedOnly->insert(walk->request.baseURL);
            readPaged(walk);
            return;
        }
        auto classified = classify(reply);
        if (const QString *message = std::get_if<QString>(&classified)) {
            walk->outcome.failure = *message;
            walk->done(walk->outcome);
            return;
        }
        ActivityMerge merge;
        merge.addPage(std::get<ActivityPage>(classified));
        walk->outcome.bodies.append({url.toString(QUrl::FullyEncoded), reply.body});
        // One answer holds the whole range, so there is no unread page that could cut a day short.
        walk->outcome.days = merge.days(true);
        walk->done(walk->outcome);
    });
}

} // namespace

void ActivityReader::read(HttpSession &session, Request request, std::function<void(const Outcome &)> done)
{
    // Initialised by position, so the values must follow the member order of Walk. The request is
    // moved in here: read it through walk from now on.
    auto walk = std::make_shared<Walk>(Walk{session, std::move(request), std::move(done), {}, {}, 0, 0, {}});
    if (walk->request.pagedOnly && walk->request.pagedOnly->contains(walk->request.baseURL))
        readPaged(walk);
    else
        readAggregated(walk);
}
