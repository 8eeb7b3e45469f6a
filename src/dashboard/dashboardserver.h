// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/httptransport.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <functional>
#include <optional>

// The local dashboard on 127.0.0.1: the page at "/", the statistics at
// "/api/stats" and, when given a provider, Prometheus metrics at "/metrics"; one request per connection, to
// its own user only: every request must present the token (see DashboardToken and presentsToken), which the
// address url() reports carries in its query. Listening and every connection run on a thread of its own
// ("velvora.dashboard"); the statistics provider runs on the thread this object lives in (the main thread,
// where the model state is), and its answer goes back to the connection that asked.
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
        // Where the token is kept: read when it is there, created (mode 600) when not.
        // Empty: a token of this process alone, in memory.
        QString tokenFile;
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

    // Listens unless already listening. onReady gets the URL on the server's
    // thread once it is known (at once when it already is); it replaces the
    // callback of an earlier start still waiting. When no port can be bound,
    // onReady is kept and nothing else happens until the next start.
    void start(ReadyCallback onReady = {});
    // Stops listening, closes every connection (pending statistics answers
    // are dropped) and forgets the URL and any waiting onReady.
    void stop();
    // "http://127.0.0.1:PORT/?token=TOKEN" while listening; absent otherwise.
    // The one address that opens the dashboard: print it only where the user
    // alone reads it, never into a log.
    std::optional<QUrl> url() const;

    // The page, byte for byte as served.
    static QByteArray dashboardHTML();

private:
    void bind(quint16 port, bool allowFallback);
    void setUrl(std::optional<QUrl> url);
    // On the server's thread: queues the answer for the main thread.
    void answerStats(const HttpResponder &responder);
    void answerMetrics(const HttpResponder &responder);

    const StatsProvider m_statsProvider;
    const Options m_options;
    const QByteArray m_page;
    const QByteArray m_pagePolicy; // the page's Content-Security-Policy
    const QByteArray m_token;
    QThread m_thread;
    HttpTransport *m_transport;   // lives on m_thread
    ReadyCallback m_pendingReady; // used on m_thread only
    mutable QMutex m_urlMutex;
    std::optional<QUrl> m_url;
    QMutex m_statsMutex;
    QList<HttpResponder> m_statsWaiting;   // guarded by m_statsMutex
    QList<HttpResponder> m_metricsWaiting; // guarded by m_statsMutex
};
