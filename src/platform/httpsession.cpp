// SPDX-License-Identifier: MIT
#include "platform/httpsession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// Qt's share of a body in transit; the rest is already ours.
constexpr qint64 readBufferBytes = 1 << 20;
constexpr qint64 parserPadding = 64;

// Qt reports an HTTP error status as an error of its own (400 and 418 as
// protocol errors, 407 as a proxy error, 5xx as server errors); those are
// answers with a status. Only a failure of the connection or of the
// message itself means that no whole answer arrived.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        return true; // refused, closed, host not found, timed out, TLS, redirects
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ProtocolFailure: // a message that could not be read
        return true;
    default:
        return false;
    }
}

// Stops a reply that is still under way. One that already has its outcome,
// an error included, finishes on its own: aborting it sets a second error,
// which Qt reports on standard error.
void abortUnlessEnded(QNetworkReply *reply)
{
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

} // namespace

HttpSession::HttpSession(int maxConnectionsPerHost, QObject *parent, qint64 maxBodyBytes)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)),
      m_maxPerHost(std::max(1, maxConnectionsPerHost)), m_maxBodyBytes(maxBodyBytes)
{
    m_manager->setCookieJar(nullptr);
    m_manager->setCache(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

HttpSession::~HttpSession()
{
    const auto active = m_inFlight.keys();
    m_inFlight.clear();
    for (QNetworkReply *reply : active) {
        reply->disconnect(this);
        abortUnlessEnded(reply);
        reply->deleteLater();
    }
}

QString HttpSession::hostKey(const QUrl &url)
{
    return url.scheme() + u"://" + url.host() + u':' +
           QString::number(url.port(url.scheme() == u"https" ? 443 : 80));
}

HttpSession::RequestId HttpSession::get(const QUrl &url, const HttpHeaders &headers, double timeoutSeconds,
                                        std::function<void(const HttpReply &)> done)
{
    const RequestId id = m_nextId++;
    m_waiting.push_back(Pending{id, url, headers, timeoutSeconds, std::move(done)});
    // Started from the event loop so that a caller's bookkeeping after get() is in place first.
    QMetaObject::invokeMethod(this, &HttpSession::startWaiting, Qt::QueuedConnection);
    return id;
}

void HttpSession::startWaiting()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (m_perHost.value(hostKey(it->url)) >= m_maxPerHost) {
            ++it;
            continue;
        }
        Pending request = std::move(*it);
        it = m_waiting.erase(it);
        start(std::move(request));
    }
}

void HttpSession::start(Pending request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setTransferTimeout(std::max(1, int(request.timeoutSeconds * 1000)));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    ++m_perHost[hostKey(request.url)];
    QNetworkReply *reply = m_manager->get(networkRequest);
    m_inFlight.insert(reply, Active{std::move(request), reply});
    // The body is taken as it arrives, through a small buffer of Qt's, so
    // that Qt's copy and ours are never both whole; an answer that says or
    // shows it is over the limit is stopped at once.
    reply->setReadBufferSize(readBufferBytes);
    const auto stopWhenOver = [this, reply](qint64 bytes) {
        auto it = m_inFlight.find(reply);
        if (it != m_inFlight.end() && bytes > m_maxBodyBytes && !it->tooLarge) {
            it->tooLarge = true;
            it->body = QByteArray();
            abortUnlessEnded(reply);
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, stopWhenOver] {
        stopWhenOver(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [stopWhenOver](qint64 received, qint64 total) { stopWhenOver(std::max(received, total)); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, stopWhenOver] {
        auto it = m_inFlight.find(reply);
        if (it == m_inFlight.end() || it->tooLarge)
            return;
        if (it->body.isEmpty()) {
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            // A little over: a JSON parser that reads in blocks may then take the body as it is.
            if (announced > 0 && announced <= m_maxBodyBytes)
                it->body.reserve(qsizetype(announced + parserPadding));
        }
        it->body += reply->readAll();
        stopWhenOver(it->body.size());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

QString HttpSession::tooLargeText() const
{
    return QStringLiteral("response body too large (over %1 bytes)").arg(m_maxBodyBytes);
}

void HttpSession::finish(QNetworkReply *reply)
{
    auto it = m_inFlight.find(reply);
    if (it == m_inFlight.end())
        return;
    Active active = std::move(*it);
    m_inFlight.erase(it);
    reply->deleteLater();
    const QString host = hostKey(active.request.url);
    if (--m_perHost[host] <= 0)
        m_perHost.remove(host);

    HttpReply result;
    const QNetworkReply::NetworkError error = reply->error();
    if (active.cancelled) {
        result.outcome = HttpReply::Outcome::cancelled;
    } else if (active.tooLarge) {
        result.errorText = tooLargeText();
        result.overLimit = m_maxBodyBytes;
    } else if (error == QNetworkReply::OperationCanceledError) {
        // Nobody here cancelled it: the transfer time-out aborted it.
        result.errorText = QStringLiteral("The request timed out.");
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && !isTransportFailure(error)) {
            // An HTTP error status is an answer, not a transport failure.
            result.outcome = HttpReply::Outcome::completed;
            result.status = status.toInt();
            result.body = std::move(active.body);
            result.body += reply->readAll();
            if (result.body.size() > m_maxBodyBytes)
                result = HttpReply{HttpReply::Outcome::failed, 0, {}, tooLargeText(), m_maxBodyBytes};
        } else {
            result.errorText = reply->errorString();
        }
    }
    deliver(std::move(active.request.done), std::move(result));
    startWaiting();
}

void HttpSession::deliver(std::function<void(const HttpReply &)> done, HttpReply reply)
{
    if (!done)
        return;
    QMetaObject::invokeMethod(
        this, [done = std::move(done), reply = std::move(reply)] { done(reply); }, Qt::QueuedConnection);
}

void HttpSession::cancel(RequestId id)
{
    const auto waiting =
        std::find_if(m_waiting.begin(), m_waiting.end(), [id](const Pending &p) { return p.id == id; });
    if (waiting != m_waiting.end()) {
        auto done = std::move(waiting->done);
        m_waiting.erase(waiting);
        deliver(std::move(done), HttpReply{HttpReply::Outcome::cancelled, 0, {}, {}});
        return;
    }
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        if (it->request.id == id && !it->cancelled) {
            it->cancelled = true;
            abortUnlessEnded(it->reply);
            return;
        }
    }
}

void HttpSession::cancelAll()
{
    std::deque<Pending> waiting;
    waiting.swap(m_waiting);
    for (Pending &request : waiting)
        deliver(std::move(request.done), HttpReply{HttpReply::Outcome::cancelled, 0, {}, {}});
    const auto active = m_inFlight.keys();
    for (QNetworkReply *reply : active) {
        auto it = m_inFlight.find(reply);
        if (it != m_inFlight.end() && !it->cancelled) {
            it->cancelled = true;
            abortUnlessEnded(reply);
        }
    }
}
