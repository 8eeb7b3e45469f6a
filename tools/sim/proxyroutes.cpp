// SPDX-License-Identifier: MIT
#include "proxyroutes.h"

#include "proxytime.h"
#include "simcatalog.h"
#include "spendlogrow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Answers the simulated proxy's HTTP routes, with status codes and JSON shapes that follow the
// chosen release. A request passes the method check, the route check and the key check in that
// order, and only then reaches a handler, which validates its query and reads the spend logs or
// the daily activity table. The same error builders also serve answers for a status picked by the
// caller, so forced and genuine failures look alike. Times in queries are on the proxy's clock,
// which runs `skew` ahead of the simulator's.
constexpr qint64 countCap = 10'000;

// Undoes percent escapes, so "%3A" reads as a colon; a plus sign stays a plus. An absent member
// gives an empty text, the same as a member without a value, so callers that care ask
// hasQueryItem() as well.
QString queryValue(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Builds the 422 body: a `detail` list with one entry that names the query member and repeats its
// text as sent. `ctx` carries the broken limit and is left out when there is none, as for text
// that is no number.
SimResponse validationError(const QString &name, const QString &input, const QString &type,
                            const QString &message, const QJsonObject &context)
{
    QJsonObject detail{
        {QStringLiteral("type"), type},
        {QStringLiteral("loc"), QJsonArray{QStringLiteral("query"), name}},
        {QStringLiteral("msg"), message},
        {QStringLiteral("input"), input},
    };
    if (!context.isEmpty())
        detail.insert(QStringLiteral("ctx"), context);
    return {422, QJsonObject{{QStringLiteral("detail"), QJsonArray{detail}}}};
}

// An integer query member with FastAPI's checks: absent gives the default.
std::optional<SimResponse> readInteger(const QUrlQuery &query, const QString &name, int fallback, int low,
                                       int high, int &value)
{
    // Only a missing member takes the default. "page=" counts as present and fails below as an
    // unreadable integer.
    if (!query.hasQueryItem(name)) {
        value = fallback;
        return std::nullopt;
    }
    const QString text = queryValue(query, name);
    bool ok = false;
    // Parsed as 64 bits, so 3000000000 is still a number and fails the range check with its limit
    // named, not as unreadable text. Blanks around the number are accepted, but an error repeats
    // the text with them.
    const qlonglong parsed = text.trimmed().toLongLong(&ok);
    if (!ok)
        return validationError(
            name, text, QStringLiteral("int_parsing"),
            QStringLiteral("Input should be a valid integer, unable to parse string as an integer"), {});
    if (parsed < low)
        return validationError(name, text, QStringLiteral("greater_than_equal"),
                               QStringLiteral("Input should be greater than or equal to ") +
                                   QString::number(low),
                               QJsonObject{{QStringLiteral("ge"), low}});
    if (parsed > high)
        return validationError(name, text, QStringLiteral("less_than_equal"),
                               QStringLiteral("Input should be less than or equal to ") +
                                   QString::number(high),
                               QJsonObject{{QStringLiteral("le"), high}});
    // The cast loses nothing: the value lies between two limits that are ints themselves.
    value = int(parsed);
    return std::nullopt;
}

// The wording of Python's date parser, with the format in Python's notation.
QString badFormat(const QString &text, const char *format)
{
    return QStringLiteral("time data '") + text + QStringLiteral("' does not match format '") +
           QLatin1StringView(format) + u'\'';
}

} // namespace

// Tells the kind of path only, whatever the release; answer() decides whether the v2 route exists.
bool isSpendLogPath(const QByteArray &path)
{
    return path == "/spend/logs/ui" || path == "/spend/logs/v2";
}

ProxyRoutes::ProxyRoutes(const SimOptions &options, SimSpendLog &log, DailyActivity &activity)
    : m_options(options), m_log(log), m_activity(activity)
{}

// The upper limit for page_size on both paged routes. A page_size of 500 is served by a current
// proxy and refused with 422 by a mid-2025 one.
int ProxyRoutes::maxPageSize() const
{
    return m_options.release == SimOptions::Release::mid2025 ? 100 : 1000;
}

// `code` is the status as text and `param` the word "None", not a JSON null; a client that expects
// a number or null there has to cope with both.
QJsonValue ProxyRoutes::errorEnvelope(int status, const QString &message, const QString &type)
{
    return QJsonObject{
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message},
                                              {QStringLiteral("type"), type},
                                              {QStringLiteral("param"), QStringLiteral("None")},
                                              {QStringLiteral("code"), QString::number(status)}}}};
}

// The activity routes use this shape, with the message under `detail`, where the other routes put
// theirs under `error`.
QJsonValue ProxyRoutes::detailError(const QString &message)
{
    return QJsonObject{{QStringLiteral("detail"), QJsonObject{{QStringLiteral("error"), message}}}};
}

SimResponse ProxyRoutes::notFound()
{
    return {404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not Found")}}};
}

bool ProxyRoutes::isDailyActivity(const QByteArray &path)
{
    return path == "/user/daily/activity" || path == "/user/daily/activity/aggregated";
}

// For example, a 400 for missing dates goes out from a mid-2025 proxy as status 500 with "Failed
// to fetch analytics: 400: Please provide start_date and end_date". A status of 500 or more passes
// through unchanged on both releases.
SimResponse ProxyRoutes::activityError(int status, const QString &message) const
{
    // Mid-2025 releases caught their own HTTP errors with everything else and answered 500.
    if (m_options.release == SimOptions::Release::mid2025 && status < 500)
        return {500, detailError(QStringLiteral("Failed to fetch analytics: ") + QString::number(status) +
                                 QStringLiteral(": ") + message)};
    return {status, detailError(message)};
}

// The answer to `path` for a status chosen from outside. Statuses a handler would produce go
// through activityError(), so a mid-2025 proxy turns a 403 here into a 500.
SimResponse ProxyRoutes::fault(const QByteArray &path, int status) const
{
    // Keys, unknown routes and bad paging are refused before the handler runs.
    if (!isDailyActivity(path) || status == 401 || status == 404 || status == 422)
        return failure(path, status);
    // The prefix is part of the text here because activityError() adds it only to statuses below
    // 500.
    if (status >= 500)
        return activityError(status, QStringLiteral("Failed to fetch analytics: Internal Server Error"));
    if (status == 403)
        return activityError(status, QStringLiteral("User=sim is not an admin and cannot view other users' "
                                                    "activity"));
    return activityError(status, QStringLiteral("Bad Request"));
}

// The status sent can differ from the one asked for: 403 on a spend-log path gives 401. The path
// matters only there and for the statuses without a case of their own.
SimResponse ProxyRoutes::failure(const QByteArray &path, int status)
{
    switch (status) {
    case 401:
        return {
            status,
            errorEnvelope(status,
                          QStringLiteral("Authentication Error, Invalid proxy server token passed. "
                                         "Unable to find token in cache or `LiteLLM_VerificationTokenTable`"),
                          QStringLiteral("auth_error"))};
    case 403:
        // A key the proxy knows whose role may not read the spend logs: the
        // proxy answers 401, and names the role.
        if (isSpendLogPath(path))
            return {401, errorEnvelope(
                             401,
                             QStringLiteral("Authentication Error, Only proxy admin can be used to "
                                            "generate, delete, update info for new keys/users/teams. "
                                            "Route=") +
                                 QString::fromUtf8(path) +
                                 QStringLiteral(". Your role=internal_user. Your user_id=default_user_id"),
                             QStringLiteral("auth_error"))};
        // Elsewhere the proxy prints a Python dict into the message.
        return {status,
                errorEnvelope(status,
                              QStringLiteral("{'error': 'Only proxy admin, internal user or view-only "
                                             "users can access this route'}"),
                              QStringLiteral("auth_error"))};
    case 404:
        return notFound();
    // A fixed example, as if the client had asked for page 0; the real query is not looked at.
    case 422:
        return validationError(QStringLiteral("page"), QStringLiteral("0"),
                               QStringLiteral("greater_than_equal"),
                               QStringLiteral("Input should be greater than or equal to 1"),
                               QJsonObject{{QStringLiteral("ge"), 1}});
    default:
        break;
    }
    // Any other status falls into one of two texts by its class: 503 reads "Internal Server
    // Error", 429 reads "Bad Request", each sent with its own number.
    const QString message =
        status >= 500 ? QStringLiteral("Internal Server Error") : QStringLiteral("Bad Request");
    if (isDailyActivity(path))
        return {status, detailError(QStringLiteral("Failed to fetch analytics: ") + message)};
    return {status,
            errorEnvelope(status, message,
                          status >= 500 ? QStringLiteral("internal_error") : QStringLiteral("bad_request"))};
}

// An empty result means the key is accepted; otherwise the result is the 401 to send.
std::optional<SimResponse> ProxyRoutes::checkKey(const LoggedHttpRequest &request) const
{
    // Trimmed first, so a header of blanks only counts as no key at all and gets the other
    // message.
    const QByteArray authorization = request.headers.value("authorization").trimmed();
    if (authorization.isEmpty())
        return SimResponse{401,
                           errorEnvelope(401, QStringLiteral("Authentication Error, No api key passed in."),
                                         QStringLiteral("auth_error"))};
    // The whole header is compared, including the capital B and the single space after "Bearer".
    if (authorization != "Bearer " + m_options.key.toUtf8())
        return failure(request.path, 401);
    return std::nullopt;
}

SimResponse ProxyRoutes::answer(const LoggedHttpRequest &request, Instant now, double skew) const
{
    // Comes before the route lookup, so a POST to an unknown path gets 405, not 404.
    if (request.method != "GET")
        return {405, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Method Not Allowed")}}};
    // Answered ahead of the key check, so a client can probe the proxy without a key. The body is
    // a bare JSON string.
    if (request.path == "/health/liveliness")
        return {200, QStringLiteral("I'm alive!")};
    // False on a mid-2025 proxy, where the path then matches no known route and ends in 404.
    const bool aggregated = request.path == "/user/daily/activity/aggregated" &&
                            m_options.release == SimOptions::Release::current;
    // Releases of mid-2025 have no /spend/logs/v2.
    const bool v2 = request.path == "/spend/logs/v2" && m_options.release == SimOptions::Release::current;
    const bool known = request.path == "/spend/logs/ui" || v2 || request.path == "/user/daily/activity" ||
                       aggregated || request.path == "/v1/models";
    // An unknown route is refused before the key is looked at: a wrong key on a wrong path gives
    // 404, not 401.
    if (!known)
        return notFound();
    if (auto refused = checkKey(request))
        return *refused;
    // The path test alone is enough here, since /spend/logs/v2 on a mid-2025 proxy has already
    // been turned away.
    if (isSpendLogPath(request.path))
        return spendLogs(request, now, skew);
    if (ProxyRoutes::isDailyActivity(request.path))
        return dailyActivity(request, now, skew, aggregated);
    // Only /v1/models is left at this point; a new route added to `known` needs its own branch
    // above.
    return models();
}

// Checks `page` first and stops there, so a request with both members wrong hears only about
// `page`. On success both are at least 1, which the offset and page arithmetic of the callers
// relies on.
std::optional<SimResponse> ProxyRoutes::readPaging(const QUrlQuery &query, int &page, int &pageSize) const
{
    if (auto bad = readInteger(query, QStringLiteral("page"), 1, 1, std::numeric_limits<int>::max(), page))
        return bad;
    return readInteger(query, QStringLiteral("page_size"), 50, 1, maxPageSize(), pageSize);
}

SimResponse ProxyRoutes::spendLogs(const LoggedHttpRequest &request, Instant now, double skew) const
{
    int page = 1;
    int pageSize = 50;
    if (auto bad = readPaging(request.query, page, pageSize))
        return *bad;
    const QString startText = queryValue(request.query, QStringLiteral("start_date"));
    const QString endText = queryValue(request.query, QStringLiteral("end_date"));
    // Tests for presence only; a date that is given but empty goes on to the parser.
    if (!request.query.hasQueryItem(QStringLiteral("start_date")) ||
        !request.query.hasQueryItem(QStringLiteral("end_date")))
        return {400, errorEnvelope(400, QStringLiteral("Start date and end date are required"),
                                   QStringLiteral("bad_request"))};
    const auto from = ProxyTime::parseQueryTime(startText);
    const auto to = ProxyTime::parseQueryTime(endText);
    const bool current = m_options.release == SimOptions::Release::current;
    if (!from || !to) {
        // When both dates are unreadable, the start date is the one reported.
        const QString bad = from ? endText : startText;
        // Releases of mid-2025 let the parser's exception through as a server error.
        if (!current)
            return {500, errorEnvelope(500, badFormat(bad, "%Y-%m-%d %H:%M:%S"),
                                       QStringLiteral("internal_server_error"))};
        return {400, errorEnvelope(400,
                                   QStringLiteral("Invalid date format: ") + bad +
                                       QStringLiteral(". Expected: 'YYYY-MM-DD HH:MM:SS'"),
                                   QStringLiteral("bad_request"))};
    }
    // exclude_internal_health_checks is accepted and changes nothing: the
    // simulated proxy makes no health-check calls of its own.

    // The window is in the proxy's time; its stamps run `skew` ahead of ours.
    const SimLogPage rows =
        m_log.page(*from - skew, *to - skew, now, qsizetype(page - 1) * pageSize, pageSize, current);
    // With 12,345 matching rows a current proxy reports 10,000, and so 200 pages of 50. The offset
    // passed to the log above isn't capped, so pages beyond the reported last one are still looked
    // up.
    const qint64 total = current ? std::min<qint64>(rows.total, countCap) : rows.total;
    const RowStyle style{m_options.release, skew, m_options.metadataAsText};
    // Rows are serialized one by one into this text, which travels beside the envelope; the
    // envelope's own `data` stays an empty array.
    QByteArray data = "[";
    for (qsizetype i = 0; i < rows.rows.size(); ++i) {
        // The sessions run parallel to the rows and are read only for a current proxy. The pointer
        // passed on below refers to this local copy, so it holds for this one row.
        const std::optional<SessionTotals> session = current ? rows.sessions.at(i) : std::nullopt;
        if (i > 0)
            data += ',';
        data += QJsonDocument(spendLogRow(rows.rows.at(i), style, session ? &*session : nullptr))
                    .toJson(QJsonDocument::Compact);
    }
    data += ']';

    // The page count rounds up: 101 rows at 50 a page give 150 / 50 = 3, and no rows give 49 / 50
    // = 0 pages.
    QJsonObject envelope{
        {QStringLiteral("data"), QJsonArray{}},
        {QStringLiteral("total"), total},
        {QStringLiteral("page"), page},
        {QStringLiteral("page_size"), pageSize},
        {QStringLiteral("total_pages"), (total + pageSize - 1) / pageSize},
    };
    // Exactly 10,000 rows are not capped; it takes one more. Mid-2025 answers lack the member
    // altogether.
    if (current)
        envelope.insert(QStringLiteral("total_is_capped"), rows.total > countCap);
    return {200, envelope, data, rows.rows.size()};
}

SimResponse ProxyRoutes::dailyActivity(const LoggedHttpRequest &request, Instant now, double skew,
                                       bool aggregated) const
{
    int page = 1;
    int pageSize = 50;
    // The aggregated route has no pages, so its page and page_size are ignored, even when they are
    // malformed.
    if (!aggregated) {
        if (auto bad = readPaging(request.query, page, pageSize))
            return *bad;
    }
    if (!request.query.hasQueryItem(QStringLiteral("start_date")) ||
        !request.query.hasQueryItem(QStringLiteral("end_date")))
        return activityError(400, QStringLiteral("Please provide start_date and end_date"));
    const QString startText = queryValue(request.query, QStringLiteral("start_date"));
    const QString endText = queryValue(request.query, QStringLiteral("end_date"));
    const auto first = ProxyTime::parseDay(startText);
    const auto last = ProxyTime::parseDay(endText);
    if (!first || !last)
        return activityError(400, badFormat(first ? endText : startText, "%Y-%m-%d"));
    // Fetches the rows of the whole range, both days included; paging cuts its share out of them
    // afterwards.
    const QList<DayRow> rows = m_activity.rows(*first, *last, now, skew);
    // Removes `breakdown` from each day's result when the options turn it off. Both routes share
    // it, so their answers lose it alike.
    const auto split = [this](QJsonObject answer) {
        if (m_options.activityBreakdown)
            return answer;
        QJsonArray results = answer.value(QStringLiteral("results")).toArray();
        // Assigning to the reference writes the shortened copy back into the array; changing
        // `entry` alone would have no effect.
        for (QJsonValueRef result : results) {
            QJsonObject entry = result.toObject();
            entry.remove(QStringLiteral("breakdown"));
            result = entry;
        }
        // The array is a copy taken out of the answer and has to be put back for the removal to
        // show.
        answer.insert(QStringLiteral("results"), results);
        return answer;
    };
    if (aggregated)
        return {200, split(dailyActivityAggregated(rows))};
    // Built before the new row is stored, so this page doesn't contain it; the row shows from the
    // next request on.
    const QJsonObject answer = split(dailyActivityPage(rows, page, pageSize));
    // The table grows between two page reads. Days run newest first, so a new row for today pushes
    // older days back by one: at 50 a page, the 50th row becomes the first of page 2 and a client
    // reading on meets it twice.
    if (m_options.activityDrift)
        m_activity.insertRowForToday(now, skew);
    return {200, answer};
}

SimResponse ProxyRoutes::models() const
{
    QJsonArray data;
    const bool current = m_options.release == SimOptions::Release::current;
    for (const SimModel &model : SimCatalog::models()) {
        QJsonObject entry{
            {QStringLiteral("id"), model.name},
            {QStringLiteral("object"), QStringLiteral("model")},
            {QStringLiteral("created"), 1677610602},
            {QStringLiteral("owned_by"), model.provider},
        };
        // Token limits are the same for each model and appear only on a current proxy; a mid-2025
        // one leaves both members out.
        if (current) {
            entry.insert(QStringLiteral("max_input_tokens"), 200000);
            entry.insert(QStringLiteral("max_output_tokens"), 64000);
        }
        data.append(entry);
    }
    return {200,
            QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("object"), QStringLiteral("list")}}};
}
