#include "core/commandline.h"
#include "core/config.h"
#include "core/trace.h"
#include "history/csvexport.h"
#include "history/historystore.h"
#include "platform/clock.h"
#include "platform/scheduler.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void printTo(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int runExport(const LaunchOptions &options)
{
    if (!options.exportPath) {
        printTo(stderr, QStringLiteral("--export-csv requires a path argument\n"));
        return 2;
    }
    // Export reads the history file synchronously and never writes it.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Config config(Config::defaultSettingsPath(environment), environment);
    SystemClock clock;
    QtScheduler scheduler;
    const HistoryStore store(config.historyFilePath(), config, clock, scheduler, true);
    if (store.lastReadError()) {
        printTo(stderr, QStringLiteral("--export-csv: ") + *store.lastReadError() + u'\n');
        return 1;
    }
    if (const auto error = CsvExport::writeDocument(store.csvDocument(), *options.exportPath)) {
        printTo(stderr, QStringLiteral("--export-csv failed: ") + *error + u'\n');
        return 1;
    }
    return 0;
}

// What the monitor would use, without ever showing the key itself.
QString configurationSummary(Config &config)
{
    const QString envFile = config.envFile();
    QString keyState;
    if (Config::envFileHasAPIKey(envFile))
        keyState = QStringLiteral("found in ") + envFile;
    else if (config.apiKey())
        keyState = QStringLiteral("taken from the environment");
    else
        keyState = QStringLiteral("missing (no LITELLM_API_KEY in ") + envFile + u')';
    QString text = QStringLiteral("Velvora " VELVORA_VERSION "\n") + QStringLiteral("proxy: ") +
                   config.baseURL() + u'\n' + QStringLiteral("API key: ") + keyState + u'\n' +
                   QStringLiteral("history file: ") + config.historyFilePath() + u'\n';
    if (const auto warning = config.baseURLWarning())
        text += QStringLiteral("warning: ") + *warning + u'\n';
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    Trace::setUp(std::getenv("VELVORA_TRACE"));
    const QStringList arguments = argumentList(argc, argv);
    const LaunchOptions options = parseCommandLine(arguments);
    if (options.mode == RunMode::exportCsv)
        return runExport(options);
    if (options.help) {
        printTo(stdout, usageText());
        return 0;
    }

    traceMark("process start");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Config config(Config::defaultSettingsPath(environment), environment);
    if (options.mode == RunMode::once) {
        printTo(stderr, QStringLiteral("velvora: --once is not available in this build yet\n"));
        return 3;
    }
    printTo(stdout, configurationSummary(config) +
                        QStringLiteral("The live monitor is not available in this build yet.\n"));
    return 0;
}
