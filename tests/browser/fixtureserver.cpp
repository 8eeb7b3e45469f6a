// SPDX-License-Identifier: MIT
// The dashboard server as the application runs it, with the statistics read
// from a file at every request, so that a browser test decides what the page
// sees. Prints "ready URL" whenever the server listens; the URL is a launch
// address, good for one opening; the secret is kept in the --token-file.
// Commands on standard input, one a line: "stop" (then prints "stopped") and
// "start"; the end of standard input ends the program.
#include "dashboard/dashboardserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Called from the server's thread as well as the main thread: one write per line.
void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"port"_qs, u"Port to listen on first (0: any)."_qs, u"port"_qs, u"0"_qs});
    parser.addOption({u"stats"_qs, u"File holding the statistics document."_qs, u"file"_qs});
    parser.addOption({u"token-file"_qs, u"File holding the dashboard's token."_qs, u"file"_qs});
    parser.addHelpOption();
    parser.process(app);
    const QString statsFile = parser.value(u"stats"_qs);

    DashboardServer::Options options;
    options.port = quint16(parser.value(u"port"_qs).toUInt());
    options.tokenFile = parser.value(u"token-file"_qs);
    DashboardServer server(
        [statsFile] {
            QFile file(statsFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("{}");
        },
        options);
    const auto announce = [](const QUrl &url) { say("ready " + url.toEncoded()); };
    server.start(announce);

    QTimer stopped;
    stopped.setInterval(10);
    QObject::connect(&stopped, &QTimer::timeout, &app, [&] {
        if (!server.url()) {
            stopped.stop();
            say("stopped");
        }
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.first(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "stop") {
                server.stop();
                stopped.start();
            } else if (command == "start") {
                server.start(announce);
            }
        }
    });
    return app.exec();
}
