// SPDX-License-Identifier: MIT
#include "simulator.h"

#include "dailyactivity.h"
#include "proxyroutes.h"
#include "simspendlog.h"
#include "simtruth.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

namespace {

// A request head larger than this is refused; clients send a few hundred bytes.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// The request log is for tests; a long demo run keeps only the latest entries.
constexpr qsizetype maxLoggedRequests = 20'000;

// Maps a status to the phrase of the status line. A code not listed, such as 304, gets the neutral
// "Status", so callers may pass any number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 418:
        return "I'm a teapot";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// A page of `rows` tiny requests that ended a second before now.
QByteArray floodedPage(Instant now, int rows)
{
    // Instants are in seconds and Qt wants milliseconds; scaling before the cast to an integer
    // keeps the fraction.
    const QByteArray end = QDateTime::fromMSecsSinceEpoch(qint64((now - 1) * 1000), Qt::UTC)
                               .toString(Qt::ISODateWithMs)
                               .toUtf8();
    const QByteArray start = QDateTime::fromMSecsSinceEpoch(qint64((now - 2) * 1000), Qt::UTC)
                                 .toString(Qt::ISODateWithMs)
                                 .toUtf8();
    QByteArray body;
    // A first estimate per row, so that appending hundreds of thousands of rows seldom has to move
    // the array; longer rows still fit because it can grow.
    body.reserve(qsizetype(rows) * 110);
    body += "{\"data\":[";
    for (int i = 0; i < rows; ++i) {
        if (i > 0)
            body += ',';
        body += "{\"request_id\":\"flood-" + QByteArray::number(i) + "\",\"startTime\":\"" + start +
                "\",\"endTime\":\"" + end + "\",\"total_tokens\":1,\"prompt_tokens\":1}";
    }
    // The envelope still claims a page size of 100 whatever the row count: 120,000 rows give a
    // total_pages of 1200.
    body += "],\"total\":" + QByteArray::number(rows) +
            ",\"page\":1,\"page_size\":100,\"total_pages\":" + QByteArray::number(rows / 100) + '}';
    return body;
}

// The fault set for a path, or none. The spend-log routes share one handler,
// so /spend/logs/v2 takes those of /spend/logs/ui unless it has its own.
template <typename T> const T *findFault(const QHash<QByteArray, T> &faults, const QByteArray &path)
{
    // Returns a pointer so callers can tell "nothing set" from a stored value that happens to be
    // the default or undefined. It points into the hash, so use it before the faults change.
    auto found = faults.constFind(path);
    if (found == faults.constEnd() && path == "/spend/logs/v2")
        found = faults.constFind("/spend/logs/ui");
    return found == faults.constEnd() ? nullptr : &*found;
}

// Copies the fault out, or gives the fallback when none is set. An entry holding false or 0 still
// counts as set: giving /spend/logs/v2 its own false keeps the /spend/logs/ui value from applying
// to it.
template <typename T> T faultFor(const QHash<QByteArray, T> &faults, const QByteArray &path, T fallback = {})
{
    const T *fault = findFault(faults, path);
    return fault ? *fault : fallback;
}

QByteArray jsonBytes(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A bare JSON text: write it as the only element of an array, then drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For true the wrapped text is "[true]", 6 bytes, and taking 4 bytes from position 1 leaves
    // "true".
    return wrapped.mid(1, wrapped.size() - 2);
}

// What parseRequest() read from the front of a buffer; the fields are only meaningful when it
// returned complete.
struct ParsedHead
{
    LoggedHttpRequest request;
    bool keepAlive = true;
    qsizetype consumed = 0; // head and body bytes
};

// Tells serveNext() whether to wait for the next readyRead, answer, or reply 400 and hang up.
enum class ParseState
{
    incomplete, // more bytes are needed
    complete,   // one request was read
    malformed,  // the connection cannot go on
};

// Reads one request from the front of the buffer without removing it. An incomplete request is
// parsed again from its first byte when more data arrives. The body is only measured, to find
// where the next request begins; its content is not kept.
ParseState parseRequest(const QByteArray &buffer, ParsedHead &parsed)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // Until the blank line arrives the whole buffer is head, so its size can be held against the
    // limit and the wait given up.
    if (headEnd < 0)
        return buffer.size() > maxHeadBytes ? ParseState::malformed : ParseState::incomplete;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // takes off.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Method, target and version must be separated by single spaces; a doubled space yields a
    // fourth, empty part and the request is malformed.
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
        return ParseState::malformed;
    LoggedHttpRequest &request = parsed.request;
    request.method = requestLine.at(0);
    const QByteArray target = requestLine.at(1);
    const qsizetype question = target.indexOf('?');
    // The path keeps its percent-escapes as sent. Faults, hit counts and routes compare these raw
    // bytes.
    request.path = question < 0 ? target : target.left(question);
    if (question >= 0) {
        // FastAPI reads "+" in a query as a blank.
        QByteArray query = target.mid(question + 1);
        // QUrlQuery leaves a plus sign as it is, hence the replacement. A real plus, as in a
        // "+00:00" offset, has to arrive as %2B, which is not touched here.
        query.replace('+', "%20");
        request.query = QUrlQuery(QString::fromUtf8(query));
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon and lines whose name is empty.
        if (colon <= 0)
            continue;
        // Lower-case names make the lookups below independent of the client's spelling. A repeated
        // header keeps its last value.
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const QByteArray connection = request.headers.value("connection").toLower();
    // HTTP/1.1 connections persist unless the client says close; older versions persist only when
    // it asks for keep-alive.
    parsed.keepAlive = requestLine.at(2) == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
    bool ok = true;
    const qlonglong bodyLength = request.headers.value("content-length", "0").toLongLong(&ok);
    // Chunked bodies are not decoded, so the end of such a request is unknown and the connection
    // cannot continue.
    if (!ok || bodyLength < 0 || request.headers.contains("transfer-encoding"))
        return ParseState::malformed;
    // The 4 is the blank line's "\r\n\r\n". With it at offset 50 and a content-length of 10, the
    // request is complete at 64 bytes.
    if (buffer.size() < headEnd + 4 + bodyLength)
        return ParseState::incomplete;
    parsed.consumed = headEnd + 4 + qsizetype(bodyLength);
    return ParseState::complete;
}

} // namespace

// State of one client socket. It is shared so that a slot holding a copy can go on using it even
// if the socket's entry is removed meanwhile.
struct Simulator::Connection
{
    QByteArray buffer;
    bool busy = false; // a request is being answered; later ones wait in the buffer
};

// Without a clock the simulator owns a SystemClock; a clock passed in stays the caller's and must
// outlive it. Members are initialised in the order the class declares them, so options, clock and
// log have to be declared before what is built from them.
Simulator::Simulator(SimOptions options, const Clock *clock, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_ownClock(clock ? nullptr : std::make_unique<SystemClock>()),
      m_clock(clock ? clock : m_ownClock.get()),
      m_log(std::make_unique<SimSpendLog>(m_options.seed, m_options.requestsPerSecond,
                                          DurationShape{m_options.durationMedian, m_options.durationTail},
                                          BatchWrites(m_options.seed, m_options.batchWrite),
                                          m_options.tiesUnordered)),
      m_activity(std::make_unique<DailyActivity>(m_options, *m_log)),
      m_routes(std::make_unique<ProxyRoutes>(m_options, *m_log, *m_activity)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &Simulator::onNewConnection);
    // The start is the moment of construction, not of listen(). With trafficPast at 600, generated
    // traffic begins ten minutes before it; a negative value counts as 0.
    m_started = now();
    if (m_options.trafficFromStart)
        m_log->generator().setFirstStart(m_started - std::max(m_options.trafficPast, 0.0));
}

// Defined here, where the types behind the unique_ptr members are complete, as deleting them
// requires.
Simulator::~Simulator() = default;

// Binds to the loopback address only. Port 0 lets the system choose a free port, which port() then
// reports.
bool Simulator::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 Simulator::port() const
{
    return m_server->serverPort();
}

QString Simulator::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

void Simulator::addRequest(const SimRequest &request)
{
    m_log->add(request);
}

// Generates traffic ahead of the first queries, from five minutes in the future back to `seconds`
// ago. One step runs per turn of the event loop, newest first, so clients are still answered in
// between.
void Simulator::prepareRecent(double seconds)
{
    const Instant newest = now() + 300;
    auto *timer = new QTimer(this);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this,
            [this, timer, next = newest, oldest = newest - 300 - seconds]() mutable {
                // Asking for a single instant limits the step to the traffic around it; the
                // returned buckets are not needed here. The bound is tested after the work, so at
                // least one step runs.
                m_log->generator().bucketsFor(next, next);
                next -= TrafficGenerator::bucketSeconds;
                if (next < oldest)
                    timer->deleteLater();
            });
    timer->start();
}

// Paths are matched exactly, without a query. Status 0 means no failure, because route() tests the
// value for non-zero.
void Simulator::failWith(const QString &path, int status)
{
    m_faults.failStatus.insert(path.toUtf8(), status);
}

// Applies to the spend-log paths only; a page of 0 or less switches it off.
void Simulator::failPagesFrom(int page, int status)
{
    m_faults.failPage = page;
    m_faults.failPageStatus = status;
}

void Simulator::setDelay(const QString &path, double seconds)
{
    m_faults.delay.insert(path.toUtf8(), seconds);
}

void Simulator::setBodyFault(const QString &path, BodyFault fault)
{
    m_faults.bodyFault.insert(path.toUtf8(), fault);
}

void Simulator::setDropConnection(const QString &path, bool drop)
{
    m_faults.drop.insert(path.toUtf8(), drop);
}

// The skew is handed to the proxy routes only. The simulator's own /sim routes keep reporting the
// unskewed clock.
void Simulator::setClockSkew(double seconds)
{
    m_faults.skew = seconds;
}

// Shorthand for the spend log; findFault() lets /spend/logs/v2 share the value.
void Simulator::setTotalPagesOverride(const QJsonValue &value)
{
    setTotalPagesOverride(QStringLiteral("/spend/logs/ui"), value);
}

// An undefined value removes the member from the answer, while null, text or any number replaces
// it.
void Simulator::setTotalPagesOverride(const QString &path, const QJsonValue &value)
{
    m_faults.totalPages.insert(path.toUtf8(), value);
}

void Simulator::setHasMoreOverride(const QJsonValue &value)
{
    m_faults.hasMore = value;
}

// This changes an option, not a fault, so clearFaults() does not undo it.
void Simulator::setMetadataAsText(bool asText)
{
    m_options.metadataAsText = asText;
}

// Like setMetadataAsText(), this outlasts clearFaults().
void Simulator::setActivityDrift(bool drift)
{
    m_options.activityDrift = drift;
}

// Hit counts, the request log and the page statistics are kept.
void Simulator::clearFaults()
{
    m_faults = Faults{};
}

// Counts requests as they are read, before any delay, so those whose client left without an answer
// are included. The two spend-log paths are counted apart, and an unseen path gives 0.
int Simulator::hitCount(const QString &path) const
{
    return m_hits.value(path.toUtf8());
}

Instant Simulator::now() const
{
    return m_clock->now();
}

void Simulator::onNewConnection()
{
    // One signal may stand for several waiting connections, so take them until none is left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, std::make_shared<Connection>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Once the entry is gone, a late readyRead or delayed answer finds no connection and
        // returns.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void Simulator::onReadyRead(QTcpSocket *socket)
{
    const auto connection = m_connections.value(socket);
    if (!connection)
        return;
    connection->buffer += socket->readAll();
    serveNext(socket);
}

// Starts on the next buffered request unless one is still being answered, which keeps the answers
// in request order on a connection that sends several at once. Called when bytes arrive and again
// by respond() when it has finished.
void Simulator::serveNext(QTcpSocket *socket)
{
    const auto connection = m_connections.value(socket);
    if (!connection || connection->busy)
        return;
    ParsedHead parsed;
    const ParseState state = parseRequest(connection->buffer, parsed);
    if (state == ParseState::incomplete)
        return;
    if (state == ParseState::malformed) {
        // After a malformed head there is no telling where the next request starts, so the
        // connection ends. disconnectFromHost() still sends what was written before it closes.
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // Removed before the answer, so the buffer holds only what follows this request.
    connection->buffer.remove(0, parsed.consumed);
    connection->busy = true;

    const LoggedHttpRequest &request = parsed.request;
    m_hits[request.path] += 1;
    m_requestLog.append(request);
    // Emitted before the faults are looked up: a directly connected slot can still set the delay
    // or fault that this request will meet.
    emit requestReceived(request);
    if (m_requestLog.size() > maxLoggedRequests)
        m_requestLog.remove(0, m_requestLog.size() - maxLoggedRequests);

    const double delay = faultFor(m_faults.delay, request.path, 0.0);
    if (delay <= 0) {
        respond(socket, request, parsed.keepAlive);
        return;
    }
    // The client may hang up during the wait and its socket be deleted; the guarded pointer then
    // becomes null. The request is copied into the lambda because `parsed` ends with this call.
    QPointer<QTcpSocket> guarded(socket);
    // Rounding up keeps a tiny delay from becoming none: 0.0004 s waits 1 ms. The connection stays
    // busy meanwhile, and respond() applies the faults in force when the wait ends.
    QTimer::singleShot(qint64(std::ceil(delay * 1000)), this,
                       [this, guarded, request, keepAlive = parsed.keepAlive] {
                           if (guarded)
                               respond(guarded, request, keepAlive);
                       });
}

// Answers the simulator's own two GET routes and returns nothing for other requests, which then go
// on to the proxy's routes. Both ask for the same key check as those.
std::optional<SimResponse> Simulator::ownRoute(const LoggedHttpRequest &request)
{
    if (request.method != "GET" || (request.path != "/sim/truth" && request.path != "/sim/stats"))
        return std::nullopt;
    if (auto refused = m_routes->checkKey(request))
        return *refused;
    if (request.path == "/sim/stats") {
        // JSON member names are text, so each page size becomes a string, with the number of pages
        // served at that size as its value.
        QJsonObject sizes;
        for (auto it = m_accounting.pageSizes.begin(); it != m_accounting.pageSizes.end(); ++it)
            sizes.insert(QString::number(it.key()), it.value());
        return SimResponse{200, QJsonObject{{QStringLiteral("since"), m_started},
                                            {QStringLiteral("now"), now()},
                                            {QStringLiteral("spendLogRequests"), m_accounting.requests},
                                            {QStringLiteral("spendLogPages"), m_accounting.pages},
                                            {QStringLiteral("rowsSent"), m_accounting.rows},
                                            {QStringLiteral("pageSizes"), sizes}}};
    }
    bool fromOk = false, toOk = false;
    const double from = request.query.queryItemValue(QStringLiteral("from")).toDouble(&fromOk);
    const double to = request.query.queryItemValue(QStringLiteral("to")).toDouble(&toOk);
    if (!fromOk || !toOk || !std::isfinite(from) || !std::isfinite(to) || to < from || to - from > 86400)
        return SimResponse{400, ProxyRoutes::detailError(QStringLiteral(
                                    "from and to are epoch seconds, from <= to, at most a day apart"))};
    // Any other value, or none, counts requests by their end.
    const bool byWritten = request.query.queryItemValue(QStringLiteral("by")) == QLatin1StringView("written");
    return SimResponse{200, simTruth(*m_log, from, to, now(), byWritten)};
}

// Chooses the answer in a fixed order: own routes first, so status and page failures cannot hide
// the truth from a scenario, then a failure set for the path, then a failing page, and last the
// proxy's answer with its members altered.
SimResponse Simulator::route(const LoggedHttpRequest &request)
{
    if (auto own = ownRoute(request))
        return *own;
    if (const int failStatus = faultFor(m_faults.failStatus, request.path, 0))
        return m_routes->fault(request.path, failStatus);
    if (m_faults.failPage > 0 && isSpendLogPath(request.path)) {
        bool ok = false;
        const int page = request.query.queryItemValue(QStringLiteral("page")).toInt(&ok);
        // A missing or unreadable page counts as the first: failing from page 1 hits such a
        // request, failing from page 2 lets it through.
        if ((ok ? page : 1) >= m_faults.failPage)
            return ProxyRoutes::failure(request.path, m_faults.failPageStatus);
    }
    SimResponse response = m_routes->answer(request, now(), m_faults.skew);
    // The overrides below edit members of a successful envelope; errors and bare values pass
    // unchanged.
    if (response.status != 200 || !response.body.isObject())
        return response;

    // A copy, so the edits only reach the answer when it is stored back at the end.
    QJsonObject body = response.body.toObject();
    if (const QJsonValue *totalPages = findFault(m_faults.totalPages, request.path)) {
        // Daily activity carries its page count inside "metadata", the other routes at the top
        // level.
        if (request.path == "/user/daily/activity") {
            QJsonObject metadata = body.value(QStringLiteral("metadata")).toObject();
            if (totalPages->isUndefined())
                metadata.remove(QStringLiteral("total_pages"));
            else
                metadata.insert(QStringLiteral("total_pages"), *totalPages);
            body.insert(QStringLiteral("metadata"), metadata);
        } else if (totalPages->isUndefined()) {
            body.remove(QStringLiteral("total_pages"));
        } else {
            body.insert(QStringLiteral("total_pages"), *totalPages);
        }
    }
    if (m_faults.hasMore && request.path == "/user/daily/activity") {
        QJsonObject metadata = body.value(QStringLiteral("metadata")).toObject();
        if (m_faults.hasMore->isUndefined())
            metadata.remove(QStringLiteral("has_more"));
        else
            metadata.insert(QStringLiteral("has_more"), *m_faults.hasMore);
        body.insert(QStringLiteral("metadata"), metadata);
    }
    if (faultFor(m_faults.bodyFault, request.path) == BodyFault::dataNotArray) {
        // The replacement object records how many rows it displaced. When the rows travel as
        // ready-made text, the count comes from rowCount, not from the array in the body.
        for (const QString &member : {QStringLiteral("data"), QStringLiteral("results")}) {
            if (body.contains(member))
                body.insert(member, QJsonObject{{QStringLiteral("rows"),
                                                 response.rows ? response.rowCount
                                                               : body.value(member).toArray().size()}});
        }
        // The prepared rows must go too, since they belong to the array just replaced.
        response.rows.reset();
    }
    response.body = body;
    return response;
}

// Turns the routed answer into the bytes to send and applies the faults that work on bytes. Those
// apply to status 200 only, so an injected error keeps its own body.
QByteArray Simulator::bodyOf(const QByteArray &path, const SimResponse &response,
                             QByteArray &contentType) const
{
    contentType = "application/json";
    if (response.status == 204 || response.status == 304)
        return {};
    QByteArray body = jsonBytes(response.body);
    if (response.rows) {
        // The envelope's members are written sorted: "data" comes first.
        static const QByteArray emptyRows = "{\"data\":[]";
        // Rows serialised beforehand take the place of the empty array: `{"data":[],"page":1}`
        // becomes `{"data":` plus the rows plus `,"page":1}`. A body that starts otherwise is left
        // as it is.
        if (body.startsWith(emptyRows))
            body = "{\"data\":" + *response.rows + body.mid(emptyRows.size());
    }
    if (response.status != 200)
        return body;
    switch (faultFor(m_faults.bodyFault, path, BodyFault::none)) {
    case BodyFault::empty:
        return {};
    case BodyFault::notJson:
        contentType = "text/html; charset=utf-8";
        return "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad "
               "Gateway</h1></body></html>";
    case BodyFault::truncated:
        // respond() measures what is returned here, so the content-length matches the shortened
        // body and only the JSON is broken.
        return body.left(body.size() / 2);
    case BodyFault::flood:
        if (isSpendLogPath(path))
            return floodedPage(now(), floodRows);
        // Other paths have no flooded form and get their ordinary body.
        break;
    case BodyFault::oversize:
        if (isSpendLogPath(path))
            return floodedPage(now(), oversizeRows);
        break;
    case BodyFault::none:
    // Already applied by route(), before the body became bytes.
    case BodyFault::dataNotArray:
        break;
    }
    return body;
}

void Simulator::respond(QTcpSocket *socket, const LoggedHttpRequest &request, bool keepAlive)
{
    // After a delay the client may have gone and its entry with it; then there is nobody to
    // answer.
    const auto connection = m_connections.value(socket);
    if (!connection)
        return;
    const SimResponse response = route(request);
    if (isSpendLogPath(request.path)) {
        // Requests count whatever their outcome; pages, rows and page sizes count only for a
        // status 200 envelope.
        ++m_accounting.requests;
        if (response.status == 200 && response.body.isObject()) {
            const QJsonObject page = response.body.toObject();
            ++m_accounting.pages;
            m_accounting.rows +=
                response.rows ? response.rowCount : page.value(QLatin1StringView("data")).toArray().size();
            ++m_accounting.pageSizes[page.value(QLatin1StringView("page_size")).toInt()];
        }
    }
    QByteArray contentType;
    const QByteArray body = bodyOf(request.path, response, contentType);
    const bool drop = faultFor(m_faults.drop, request.path, false);
    // A status without a body cannot be framed on a kept connection by every client; close it.
    const bool close = !keepAlive || drop || response.status == 204 || response.status == 304;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\nserver: uvicorn\r\ncontent-type: " + contentType +
                      "\r\n";
    if (response.status != 204 && response.status != 304)
        head += "content-length: " + QByteArray::number(body.size()) + "\r\n";
    head += close ? "connection: close\r\n" : "connection: keep-alive\r\n";
    if (response.status == 401)
        head += "www-authenticate: Bearer\r\n";
    head += "\r\n";

    if (drop) {
        // Announce the whole body, send part of it, hang up.
        socket->write(head + body.left(body.size() / 2));
        // The connection stays busy, so further requests still in its buffer are not answered
        // while it closes.
        socket->disconnectFromHost();
        return;
    }
    socket->write(head + body);
    if (close) {
        socket->disconnectFromHost();
        return;
    }
    // Cleared only once the answer is written, so the next one cannot overtake it.
    connection->busy = false;
    // Bytes already read raise no new readyRead, so a request waiting in the buffer has to be
    // started from here.
    if (!connection->buffer.isEmpty())
        serveNext(socket);
}
