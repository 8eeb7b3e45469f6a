// SPDX-License-Identifier: MIT
// velvora-sim: a LiteLLM proxy on the loopback interface, for the demo mode,
// for trying the monitor without a proxy, and for tests that run a process.

#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Turns the command line into simulator options and runs the simulated proxy in a Qt event loop
// until a stop signal comes. The parser yields either a complete set of checked values or one
// error text, so the program opens a port only after every option has passed. Startup order
// matters: signals are blocked first, then the application object is made, then the options are
// read, the stop notifier is connected and the server listens. The ready line is printed last,
// just before the loop starts.
struct Arguments
{
    SimOptions options;
    quint16 port = 0;
    bool logRequests = false;
};

// Gives the parsed arguments, or nothing with the reason in `error`; the first bad option ends the
// parsing, so one message is reported at a time. `error` is left untouched on success.
std::optional<Arguments> parseArguments(const QCoreApplication &app, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated LiteLLM proxy on 127.0.0.1.\n\n"
                       "Besides the proxy's routes it answers two of its own, with the same key:\n"
                       "  GET /sim/truth?from=EPOCH&to=EPOCH (seconds, fractions allowed): what was\n"
                       "    served, per source and per model (the monitor's labels): requests,\n"
                       "    prompt, completion, cached and total tokens and spend of the requests whose\n"
                       "    final row ends in [from, to] and is logged by now (failed ones count as\n"
                       "    requests with no tokens; with &by=written, whose final row was written in\n"
                       "    [from, to]); \"outputRate\": output tokens per second in the\n"
                       "    window as a client that read every logged row computes it (each\n"
                       "    completion spread evenly from its first token to its end);\n"
                       "    \"trueOutputRate\": the same over every request started, running ones too.\n"
                       "  GET /sim/stats: since start, spend-log requests (\"spendLogRequests\"),\n"
                       "    pages answered (\"spendLogPages\"), rows on them (\"rowsSent\") and how\n"
                       "    often each page_size was asked for (\"pageSizes\")."));
    parser.addHelpOption();
    // Options that take a value and declare a default give that default when they are absent, so
    // the number checks below run on the default as well and need no separate test for a missing
    // option.
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (0: any free one)."), QStringLiteral("N"),
                                  QStringLiteral("4000"));
    const QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("Requests per second to generate."),
                                  QStringLiteral("R"), QStringLiteral("2"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the generated traffic."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The proxy key clients must send."),
                                 QStringLiteral("K"), QStringLiteral("sk-velvora-sim"));
    const QCommandLineOption release(QStringLiteral("release"),
                                     QStringLiteral("Answer like a current or a mid2025 proxy."),
                                     QStringLiteral("current|mid2025"), QStringLiteral("current"));
    const QCommandLineOption historyDays(QStringLiteral("history-days"),
                                         QStringLiteral("Days of daily activity before today."),
                                         QStringLiteral("D"), QStringLiteral("30"));
    const QCommandLineOption activityRows(QStringLiteral("activity-rows-per-day"),
                                          QStringLiteral("Spread each day over this many activity rows."),
                                          QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption metadataText(QStringLiteral("metadata-as-text"),
                                          QStringLiteral("Send metadata and request_tags as JSON text."));
    // The two duration options have no default: absent, their value is an empty text that would
    // fail as a number. That is why the code below asks isSet() before it converts them.
    const QCommandLineOption durationMedian(
        QStringLiteral("duration-median"),
        QStringLiteral("Draw request durations from a log-normal with this median (seconds); output "
                       "tokens follow at 40 to 140 per second. Unset: the built-in mix (output length "
                       "first, a few seconds typical, rarely over 100 s)."),
        QStringLiteral("S"));
    const QCommandLineOption durationTail(
        QStringLiteral("duration-tail"),
        QStringLiteral("The 99th percentile of those durations (seconds; default 25 times the median). "
                       "No request runs longer than 600 s."),
        QStringLiteral("S"));
    const QCommandLineOption fromStart(
        QStringLiteral("traffic-from-start"),
        QStringLiteral("Generate no request that started before the simulator did (no past hour)."));
    const QCommandLineOption trafficPast(
        QStringLiteral("traffic-past"),
        QStringLiteral(
            "With --traffic-from-start: the traffic began S seconds before the simulator started."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption batchWrite(
        QStringLiteral("batch-write"),
        QStringLiteral("Write finished rows in batches every S seconds plus up to 5 s, as a production "
                       "proxy does (10 by default there, 60 recommended); 0 writes each row as its "
                       "request ends."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption tiesUnordered(
        QStringLiteral("ties-unordered"),
        QStringLiteral("Rows that share a start time come back in another order on every query."));
    const QCommandLineOption logRequests(QStringLiteral("log-requests"),
                                         QStringLiteral("Print the method and path of every request."));
    // An option has to be registered here before process() runs; otherwise the parser rejects it
    // on the command line as unknown.
    parser.addOptions({port, rate, seed, key, release, historyDays, activityRows, metadataText,
                       durationMedian, durationTail, fromStart, trafficPast, batchWrite, tiesUnordered,
                       logRequests});
    // Ends the process itself for --help and for an unknown option or a missing value, so the code
    // below sees well-formed options. Their values are still unchecked text.
    parser.process(app);

    Arguments arguments;
    // Shared by all conversions: each one overwrites it, so it must be tested before the next
    // value is read.
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    // The range is checked on the wide number, before the narrowing below: 65536 cast to 16 bits
    // would become 0, which means any free port.
    if (!ok || portValue > 65535) {
        error = QStringLiteral("--port needs a number from 0 to 65535");
        return std::nullopt;
    }
    arguments.port = quint16(portValue);
    arguments.options.requestsPerSecond = parser.value(rate).toDouble(&ok);
    if (!ok || arguments.options.requestsPerSecond < 0 || arguments.options.requestsPerSecond > 10000) {
        error = QStringLiteral("--rate needs a number from 0 to 10000");
        return std::nullopt;
    }
    arguments.options.seed = parser.value(seed).toULongLong(&ok);
    if (!ok) {
        error = QStringLiteral("--seed needs a whole number");
        return std::nullopt;
    }
    arguments.options.key = parser.value(key);
    if (parser.value(release) == QLatin1StringView("mid2025")) {
        // Only mid2025 needs an assignment; for "current" the release that SimOptions starts with
        // is kept, and any other text is refused.
        arguments.options.release = SimOptions::Release::mid2025;
    } else if (parser.value(release) != QLatin1StringView("current")) {
        error = QStringLiteral("--release is current or mid2025");
        return std::nullopt;
    }
    arguments.options.historyDays = parser.value(historyDays).toInt(&ok);
    if (!ok || arguments.options.historyDays < 0 || arguments.options.historyDays > 3650) {
        error = QStringLiteral("--history-days needs a number from 0 to 3650");
        return std::nullopt;
    }
    arguments.options.activityRowsPerDay = parser.value(activityRows).toInt(&ok);
    if (!ok || arguments.options.activityRowsPerDay < 0 || arguments.options.activityRowsPerDay > 100000) {
        error = QStringLiteral("--activity-rows-per-day needs a number from 0 to 100000");
        return std::nullopt;
    }
    arguments.options.metadataAsText = parser.isSet(metadataText);
    // With neither option given, both durations keep the values SimOptions starts with, which
    // leaves the built-in mix in place.
    if (parser.isSet(durationMedian) || parser.isSet(durationTail)) {
        // 0 stands for "not given" here. It can't be mistaken for a given value, because those
        // must be at least 0.1.
        const double median = parser.isSet(durationMedian) ? parser.value(durationMedian).toDouble(&ok) : 0;
        // Has to be settled before the tail is converted, since that conversion overwrites `ok`.
        const bool medianOk = !parser.isSet(durationMedian) || (ok && median >= 0.1 && median <= 600);
        const double tail = parser.isSet(durationTail) ? parser.value(durationTail).toDouble(&ok) : 0;
        const bool tailOk = !parser.isSet(durationTail) || (ok && tail >= 0.1 && tail <= 6000);
        // The order of median and tail is compared only when both were given; a lone value has its
        // partner derived from it below.
        if (!medianOk || !tailOk ||
            (parser.isSet(durationMedian) && parser.isSet(durationTail) && tail < median)) {
            error =
                QStringLiteral("--duration-median and --duration-tail need seconds from 0.1 to 600 (tail to "
                               "6000), the tail not below the median");
            return std::nullopt;
        }
        // One given value fixes the other at the ratio of 25: a median of 4 alone gives a tail of
        // 100, and a tail of 50 alone gives a median of 2. With both given, both are used as they
        // are.
        arguments.options.durationMedian = median > 0 ? median : tail / 25;
        arguments.options.durationTail = tail > 0 ? tail : median * 25;
    }
    arguments.options.trafficFromStart = parser.isSet(fromStart);
    // Read and range-checked whether or not --traffic-from-start is set; alone it still lands in
    // the options.
    arguments.options.trafficPast = parser.value(trafficPast).toDouble(&ok);
    if (!ok || arguments.options.trafficPast < 0 || arguments.options.trafficPast > 3600) {
        error = QStringLiteral("--traffic-past needs seconds from 0 to 3600");
        return std::nullopt;
    }
    arguments.options.batchWrite = parser.value(batchWrite).toDouble(&ok);
    // 0 turns batching off; otherwise the interval starts at 6 seconds, so 5 is refused although
    // it lies between the two allowed forms.
    if (!ok || !(arguments.options.batchWrite == 0 ||
                 (arguments.options.batchWrite >= 6 && arguments.options.batchWrite <= 600))) {
        error = QStringLiteral("--batch-write needs 0 or seconds from 6 to 600");
        return std::nullopt;
    }
    arguments.options.tiesUnordered = parser.isSet(tiesUnordered);
    arguments.logRequests = parser.isSet(logRequests);
    return arguments;
}

} // namespace

// Returns 2 for a bad command line, 1 when the signal descriptor or the port can't be had, and
// otherwise the status of the event loop, which is 0 after a stop signal.
int main(int argc, char **argv)
{
    // SIGINT and SIGTERM arrive through a descriptor the event loop watches,
    // so the server stops between two answers. Blocked before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that starts them. A thread started earlier would keep
    // both signals unblocked, and one delivered there would end the process at once instead of
    // reaching the descriptor.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Non-blocking, because the handler below reads until nothing is left; a blocking read would
    // hang the event loop there.
    const int signalDescriptor = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    // Must exist before the parser processes the arguments and before the notifier is made, which
    // needs the event dispatcher.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velvora-sim"));
    QString error;
    const auto arguments = parseArguments(app, error);
    if (!arguments) {
        std::fprintf(stderr, "velvora-sim: %s\n", qPrintable(error));
        return 2;
    }
    // Looked at only after the arguments, so a bad command line is reported as such even when the
    // descriptor failed too.
    if (signalDescriptor < 0) {
        std::fprintf(stderr, "velvora-sim: cannot watch for stop signals\n");
        return 1;
    }
    // From here on a stop signal is noticed once the event loop runs. One that arrives earlier
    // stays pending in the descriptor and ends the program as soon as exec() starts.
    QSocketNotifier stopNotifier(signalDescriptor, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [signalDescriptor] {
        signalfd_siginfo info{};
        // Empties the descriptor: each read takes one queued signal, and the read that finds none
        // returns -1 and ends the loop. Left unread, the signal would keep the descriptor readable
        // and the notifier firing.
        while (read(signalDescriptor, &info, sizeof info) == sizeof info) {
        }
        QCoreApplication::quit();
    });

    Simulator simulator(arguments->options);
    // A port already in use ends the program here, before the recent traffic is prepared.
    if (!simulator.listen(arguments->port)) {
        std::fprintf(stderr, "velvora-sim: cannot listen on 127.0.0.1:%u\n", unsigned(arguments->port));
        return 1;
    }
    if (arguments->logRequests)
        QObject::connect(&simulator, &Simulator::requestReceived, [](const LoggedHttpRequest &request) {
            // Only the path is printed: the query is held in a separate member of the request and
            // doesn't show up here.
            std::printf("%s %s\n", request.method.constData(), request.path.constData());
            // Output to a pipe or file is buffered in blocks, so without the flush a reader would
            // see the lines long after the requests.
            std::fflush(stdout);
        });
    // The hour clients read most: ready before they ask.
    simulator.prepareRecent(3600);
    // Comes after listen() and the preparation, so a process that waits for this line can connect
    // once it has read it. With --port 0 the address is not known before listening.
    std::printf("velvora-sim listening on %s\n", qPrintable(simulator.baseURL()));
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    // Closed only once the loop has ended, since the notifier watches the descriptor for as long
    // as it runs.
    close(signalDescriptor);
    return status;
}
