// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/dashboardaccess.h"
#include "dashboard/httptransport.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class Clock;

// The local dashboard on 127.0.0.1: the page at "/", the statistics at
// "/api/stats" and, when given a provider, Prometheus metrics at "/metrics"; one request per connection, to
// its own user only: every request must present a credential (see DashboardAccess). A browser is handed a
// launch address (launchUrl()), good for one opening; scripts present the token file's secret; "POST
// /api/launch" with that secret answers a new launch address. Listening and every connection run on a
// thread of its own ("velvora.dashboard"); the statistics provider runs on the thread this object lives in
// (the main thread, where the model state is), and its answer goes back to the connection that asked.
//
// start() and stop() may be called from any thread and take effect
// asynchronously on the server's thread, in the order they were called.
class DashboardServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 preferredPort = 48321;

    struct Options
    {
        quint16 port = preferredPort; // taken: one fall-back to a port the system chooses
        int headTimeoutMs = 5000;     // a connection must send its whole head within this
        int maxConnections = 64;
        // Where the long-lived token is kept: read when it is there, created (mode 600)
        // when not, and looked at again before each request. Empty: a token of this
        // process alone, in memory.
        QString tokenFile;
        // Times the launch tokens; absent: the system's clock. Must outlive the server.
        const Clock *clock = nullptr;
        // Builds the text served at "/metrics" (Prometheus format), on the
        // thread the server lives in like the statistics. Absent: "/metrics" is 404.
        std::function<QByteArray()> metricsProvider;
    };
    // Returns the statistics document as JSON text (UTF-8).
    using StatsProvider = std::function<QByteArray()>;
    using ReadyCallback = std::function<void(const QUrl &)>;

    explicit DashboardServer(StatsProvider statsProvider, QObject *parent = nullptr);
    DashboardServer(StatsProvider statsProvider, Options options, QObject *parent = nullptr);
    ~DashboardServer() override;

    // Listens unless already listening. onReady gets a new launch address on
    // the server's thread once the port is known (at once when it already
    // is); it replaces the callback of an earlier start still waiting. When
    // no port can be bound, onReady is kept and nothing else happens until
    // the next start.
    void start(ReadyCallback onReady = {});
    // Stops listening, closes every connection (pending statistics answers
    // are dropped) and forgets the URL and any waiting onReady. Sessions and
    // launch tokens stay good for the next start.
    void stop();
    // "http://127.0.0.1:PORT/" while listening; absent otherwise. It opens
    // nothing by itself: show it, but hand a browser launchUrl().
    std::optional<QUrl> url() const;
    // "http://127.0.0.1:PORT/?token=LAUNCH" with a new launch token, good for
    // one opening within a minute, while listening; absent otherwise.
    std::optional<QUrl> launchUrl();

    // The page, byte for byte as served.
    static QByteArray dashboardHTML();

private:
    void bind(quint16 port, bool allowFallback);
    void setUrl(std::optional<QUrl> url);
    QUrl launchUrlAt(quint16 port);
    // On the server's thread: queues the answer for the main thread.
    void answerStats(const HttpResponder &responder);
    void answerMetrics(const HttpResponder &responder);

    const StatsProvider m_statsProvider;
    const Options m_options;
    const QByteArray m_page;
    const QByteArray m_pagePolicy;           // the page's Content-Security-Policy
    const std::unique_ptr<Clock> m_ownClock; // when the options give none
    DashboardAccess m_access;
    QThread m_thread;
    HttpTransport *m_transport;   // lives on m_thread
    ReadyCallback m_pendingReady; // used on m_thread only
    mutable QMutex m_urlMutex;
    std::optional<QUrl> m_url;
    QMutex m_statsMutex;
    QList<HttpResponder> m_statsWaiting;   // guarded by m_statsMutex
    QList<HttpResponder> m_metricsWaiting; // guarded by m_statsMutex
};
