// SPDX-License-Identifier: MIT
#include "history/activityreader.h"

#include "history/activitymerge.h"
#include "live/proxyapi.h"
#include "platform/httpsession.h"

#include <memory>
#include <variant>

namespace {

constexpr double requestTimeout = 60;

struct Walk
{
    HttpSession &session;
    ActivityReader::Request request;
    std::function<void(const ActivityReader::Outcome &)> done;
    ActivityMerge merge;
    ActivityReader::Outcome outcome;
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
    return QStringLiteral("history HTTP 200");
}

void finish(const std::shared_ptr<Walk> &walk, bool complete)
{
    walk->outcome.days = walk->merge.days(complete);
    walk->outcome.uncertainDays = walk->merge.uncertainDays(complete);
    walk->done(walk->outcome);
}

void readPage(const std::shared_ptr<Walk> &walk, int page)
{
    const auto url =
        ActivityPage::url(walk->request.baseURL, walk->request.startDay, walk->request.endDay, page);
    if (!url) {
        walk->outcome.failure = QStringLiteral("bad history URL");
        walk->done(walk->outcome);
        return;
    }
    const HttpHeaders headers = ProxyApi::authorization(walk->request.key);
    walk->session.get(*url, headers, requestTimeout, [walk, page, url = *url](const HttpReply &reply) {
        // A key refused for its role is still the right key: nothing to read afresh.
        if ((reply.status == 401 || reply.status == 403) && walk->request.onAuthRejected &&
            !ProxyApi::refusedRole(reply.status, reply.body))
            walk->request.onAuthRejected();
        ++walk->outcome.pagesRead;
        auto classified = classify(reply);
        if (const QString *message = std::get_if<QString>(&classified)) {
            if (page == 1) {
                walk->outcome.failure = *message;
                walk->done(walk->outcome);
                return;
            }
            walk->outcome.laterFailure = *message;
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
            finish(walk, true);
            break;
        case ActivityMerge::Step::endCut:
            finish(walk, false);
            break;
        }
    });
}

} // namespace

void ActivityReader::read(HttpSession &session, Request request, std::function<void(const Outcome &)> done)
{
    auto walk = std::make_shared<Walk>(Walk{session, std::move(request), std::move(done), {}, {}});
    readPage(walk, 1);
}
