// SPDX-License-Identifier: MIT
#include "dashboard/dashboardserver.h"

#include "core/handoff.h"
#include "dashboard/dashboardroutes.h"
#include "dashboard/httptransport.h"
#include "platform/clock.h"

#include <QFile>

// Answers dashboard requests with work split over two threads. The transport admits and routes
// each request on m_thread and answers the page, launch addresses and refusals there. Statistics
// and metrics are built on the thread this object lives in, their responders waiting in lists
// guarded by m_statsMutex. start() and stop() only queue work for m_thread, where the URL is then
// set under m_urlMutex for readers on other threads. The destructor waits for m_thread, so it must
// not run on it.
DashboardServer::DashboardServer(StatsProvider statsProvider, QObject *parent)
    : DashboardServer(std::move(statsProvider), Options{}, parent)
{}

// The initialisers depend on the order in which the header declares the members: the policy is
// computed from m_page, and m_access takes its clock from m_options or m_ownClock. Moving a
// declaration could let one read another before it exists.
DashboardServer::DashboardServer(StatsProvider statsProvider, Options options, QObject *parent)
    : QObject(parent), m_statsProvider(std::move(statsProvider)), m_options(std::move(options)),
      m_page(dashboardHTML()), m_pagePolicy(pageContentSecurityPolicy(m_page)),
      m_ownClock(m_options.clock ? nullptr : std::make_unique<SystemClock>()),
      m_access(m_options.clock ? *m_options.clock : *m_ownClock, m_options.tokenFile)
{
    HttpTransport::Limits limits;
    limits.headTimeoutMs = m_options.headTimeoutMs;
    limits.maxConnections = m_options.maxConnections;
    // Runs on the server's thread; the server outlives it (the destructor stops the thread).
    auto handler = [this](const std::optional<HttpRequest> &request, quint16 localPort,
                          const HttpResponder &responder) {
        if (!request) {
            responder.respond(refusalResponse(DashboardRoute::badRequest));
            return;
        }
        // Admission comes before routing, which needs its credential, and runs once for each
        // request because it may use up a launch token. Its cookie is handed on only with the
        // page.
        const DashboardAccess::Admission admission =
            m_access.admit(*request, localPort, requestsPage(*request, localPort));
        const DashboardRoute route = dashboardRoute(*request, localPort, admission.credential);
        switch (route) {
        case DashboardRoute::page:
            responder.respond(pageResponse(m_page, m_pagePolicy, admission.setCookie));
            return;
        case DashboardRoute::launchAddress:
            responder.respond(launchAddressResponse(launchUrlAt(localPort).toEncoded()));
            return;
        case DashboardRoute::stats:
            answerStats(responder);
            return;
        case DashboardRoute::metrics:
            // answerMetrics() calls the provider without looking, and calling an empty
            // std::function throws, so its absence has to be caught here.
            if (m_options.metricsProvider)
                answerMetrics(responder);
            else
                responder.respond(refusalResponse(DashboardRoute::notFound));
            return;
        case DashboardRoute::badRequest:
        case DashboardRoute::forbidden:
        case DashboardRoute::methodNotAllowed:
        case DashboardRoute::postOnly:
        case DashboardRoute::notFound:
            responder.respond(refusalResponse(route));
            return;
        }
    };
    // Created without a parent, since Qt does not move an object that has one to another thread.
    // The connection to finished() frees it instead.
    m_transport = new HttpTransport(limits, handler);
    m_transport->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_transport, &QObject::deleteLater);
    Handoff::joinable(m_thread);
    m_thread.setObjectName(u"velvora.dashboard"_qs);
    // Started last, once the transport has been moved and its deletion is connected.
    m_thread.start();
}

DashboardServer::~DashboardServer()
{
    // Blocks until the server's thread has closed the transport. Starts and stops queued earlier
    // run before it.
    QMetaObject::invokeMethod(
        m_transport, [this] { m_transport->close(); }, Qt::BlockingQueuedConnection);
    // The handler uses this object's members, so its thread must have ended before they are
    // destroyed; a QThread may not be destroyed while running either.
    m_thread.quit();
    m_thread.wait();
    Handoff::joined(m_thread);
}

void DashboardServer::start(ReadyCallback onReady)
{
    // Using the transport as context makes the lambda run on the server's thread, so the check,
    // the pending callback and the bind cannot interleave with a stop().
    QMetaObject::invokeMethod(m_transport, Handoff::handedOver([this, onReady = std::move(onReady)] {
                                  if (const std::optional<QUrl> current = url()) {
                                      if (onReady)
                                          onReady(launchUrlAt(quint16(current->port())));
                                      return;
                                  }
                                  // Stored before bind(), which takes it out again and calls it on
                                  // success.
                                  m_pendingReady = onReady;
                                  if (!m_transport->isListening())
                                      bind(m_options.port, true);
                              }),
                              Qt::QueuedConnection);
}

void DashboardServer::stop()
{
    QMetaObject::invokeMethod(m_transport, Handoff::handedOver([this] {
                                  m_transport->close();
                                  m_pendingReady = {};
                                  setUrl(std::nullopt);
                              }),
                              Qt::QueuedConnection);
}

std::optional<QUrl> DashboardServer::url() const
{
    QMutexLocker lock(&m_urlMutex);
    return m_url;
}

std::optional<QUrl> DashboardServer::launchUrl()
{
    // One copy of the URL serves both the check and the port, so the two agree even when stop()
    // runs meanwhile.
    const std::optional<QUrl> current = url();
    if (!current)
        return std::nullopt;
    return launchUrlAt(quint16(current->port()));
}

// Mints a new token at each call, so call it only for an address that is handed out. It runs on
// the server's thread for requests and ready callbacks, and on the caller's thread through
// launchUrl().
QUrl DashboardServer::launchUrlAt(quint16 port)
{
    QUrl address(u"http://127.0.0.1:"_qs + QString::number(port) + u'/');
    address.setQuery(u"token="_qs + QString::fromLatin1(m_access.mintLaunchToken()));
    return address;
}

QByteArray DashboardServer::dashboardHTML()
{
    QFile page(u":/dashboard/dashboard.html"_qs);
    if (!page.open(QIODevice::ReadOnly))
        qFatal("the dashboard page is missing from the resources");
    return page.readAll();
}

// Runs on the server's thread and recurses at most once: if the preferred port is taken, it tries
// port 0, which lets the system choose, with the fall-back switched off. If that fails too,
// m_pendingReady stays set.
void DashboardServer::bind(quint16 port, bool allowFallback)
{
    const std::optional<quint16> bound = m_transport->listen(port);
    if (!bound) {
        if (allowFallback)
            bind(0, false);
        return;
    }
    // Published before the callback runs, so that url() already answers inside it.
    setUrl(QUrl(u"http://127.0.0.1:"_qs + QString::number(*bound) + u'/'));
    // The exchange empties the member before the call, so a callback runs once and may itself call
    // start().
    if (const ReadyCallback ready = std::exchange(m_pendingReady, {}))
        ready(launchUrlAt(*bound));
}

void DashboardServer::answerStats(const HttpResponder &responder)
{
    // Requests that arrive while the main thread is busy share one document,
    // built when it gets to them: each still sees figures from after it asked,
    // and a burst of requests costs one build instead of one each.
    {
        QMutexLocker lock(&m_statsMutex);
        m_statsWaiting.append(responder);
        // A longer list means an earlier request has already queued a build that will answer this
        // one too.
        if (m_statsWaiting.size() > 1)
            return;
    }
    QMetaObject::invokeMethod(this, Handoff::handedOver([this] {
                                  QList<HttpResponder> waiting;
                                  {
                                      QMutexLocker lock(&m_statsMutex);
                                      // Emptied before the build starts: if A and B wait, one
                                      // build answers both, while C arriving during that build
                                      // finds an empty list and queues the next.
                                      waiting.swap(m_statsWaiting);
                                  }
                                  // Called outside the lock, so the server's thread can go on
                                  // adding responders during a slow build.
                                  const HttpResponse response = statsResponse(m_statsProvider());
                                  for (const HttpResponder &each : waiting)
                                      each.respond(response);
                              }),
                              Qt::QueuedConnection);
}

void DashboardServer::answerMetrics(const HttpResponder &responder)
{
    // Scrapers arriving together share one text, as the statistics' readers do.
    {
        QMutexLocker lock(&m_statsMutex);
        m_metricsWaiting.append(responder);
        if (m_metricsWaiting.size() > 1)
            return;
    }
    // Works like answerStats() with a list of its own; the mutex is shared, but a metrics request
    // never joins or delays a statistics list.
    QMetaObject::invokeMethod(this, Handoff::handedOver([this] {
                                  QList<HttpResponder> waiting;
                                  {
                                      QMutexLocker lock(&m_statsMutex);
                                      waiting.swap(m_metricsWaiting);
                                  }
                                  const HttpResponse response = metricsResponse(m_options.metricsProvider());
                                  for (const HttpResponder &each : waiting)
                                      each.respond(response);
                              }),
                              Qt::QueuedConnection);
}

void DashboardServer::setUrl(std::optional<QUrl> url)
{
    QMutexLocker lock(&m_urlMutex);
    m_url = std::move(url);
}
