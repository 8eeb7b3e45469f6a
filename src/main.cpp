// SPDX-License-Identifier: MIT
#include "app/dashboardcommands.h"
#include "app/desktop/applicationrunner.h"
#include "core/commandline.h"
#include "core/config.h"
#include "core/trace.h"
#include "history/csvexport.h"
#include "history/historystore.h"
#include "platform/clock.h"
#include "platform/coredumps.h"
#include "platform/qtnotes.h"
#include "platform/scheduler.h"

#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Reads the command line and takes one path through the program: CSV export, help, version, a
// dashboard command or the application itself. main() tests for these in a fixed order, and the
// order decides which option wins when several are given. Wrong usage ends with exit code 2 and a
// failed export with 1. The messages about errors go to standard error, so that an export written
// to standard output is not mixed with them.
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
    // Flushed at once, so the text does not wait in the buffer when the stream is a pipe or a
    // file.
    std::fflush(stream);
}

// Every byte to the descriptor, or false with errno set ("-": a pipe, a
// terminal, a device, whatever the shell gave as standard output).
bool writeAll(int descriptor, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, so each goes on from `done`: 10,000 bytes may
        // leave as 4,096 and then 5,904.
        const ssize_t put = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal that arrived before any byte was taken is no failure; the same rest is tried
        // again.
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0) {
            // A write of zero bytes sets no errno. Without this the caller would report a stale
            // reason, and trying again might never end.
            errno = ENOSPC;
            return false;
        }
        done += put;
    }
    return true;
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
    // Checked before the document is made, so that a history that could not be read ends with code
    // 1 and no export at all.
    if (store.lastReadError()) {
        printTo(stderr, QStringLiteral("--export-csv: ") + *store.lastReadError() + u'\n');
        return 1;
    }
    const QString document =
        store.csvDocument(options.plain ? CsvExport::Form::plain : CsvExport::Form::annotated);
    // A lone "-" means standard output; a file of that name can still be reached as "./-".
    if (*options.exportPath == u"-") {
        // Writes to the descriptor itself, past the buffer of stdout, so a failure shows here with
        // its errno and not at exit.
        if (!writeAll(STDOUT_FILENO, document.toUtf8())) {
            printTo(stderr, QStringLiteral("--export-csv failed: standard output: ") +
                                QString::fromLocal8Bit(std::strerror(errno)) + u'\n');
            return 1;
        }
        return 0;
    }
    if (const auto error = CsvExport::writeDocument(document, *options.exportPath)) {
        printTo(stderr, QStringLiteral("--export-csv failed: ") + *options.exportPath + QStringLiteral(": ") +
                            *error + u'\n');
        // The hint is added only when the target itself is refused; other failures get just the
        // message above.
        if (CsvExport::targetRefusal(*options.exportPath))
            printTo(stderr, QStringLiteral("--export-csv: give - as the path to write to standard output\n"));
        return 1;
    }
    return 0;
}

// Like the other two usage errors, returns the exit code for main() to pass on, after the reason
// and the usage text.
int jsonMisplaced()
{
    printTo(stderr, QStringLiteral("velvora: --json needs --once or --headless\n\n") + usageText());
    return 2;
}

int plainMisplaced()
{
    printTo(stderr, QStringLiteral("velvora: --plain needs --export-csv\n\n") + usageText());
    return 2;
}

int unknownOption(const QString &option)
{
    printTo(stderr, QStringLiteral("velvora: unknown option ") + option + u"\n\n" + usageText());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything reads the key.
    keepSecretsOutOfCoreDumps(std::getenv("VELVORA_CORE_DUMPS"));
    Trace::setUp(std::getenv("VELVORA_TRACE"));
    const QStringList arguments = argumentList(argc, argv);
    const LaunchOptions options = parseCommandLine(arguments);
    // Comes before help and version, so an export request wins over both. It returns before the
    // checks further down, which is why the unknown option and the misplaced --json are tested
    // here too; --plain belongs to the export and needs no test.
    if (options.mode == RunMode::exportCsv) {
        if (options.unknownOption)
            return unknownOption(*options.unknownOption);
        return options.jsonMisplaced() ? jsonMisplaced() : runExport(options);
    }
    // Help and version come before the usage errors: asked for together with an unknown option,
    // help still prints the usage text and returns 0.
    if (options.help) {
        printTo(stdout, usageText());
        return 0;
    }
    if (options.version) {
        printTo(stdout, QStringLiteral("velvora " VELVORA_VERSION "\n"));
        return 0;
    }
    if (options.unknownOption)
        return unknownOption(*options.unknownOption);
    if (options.jsonMisplaced())
        return jsonMisplaced();
    if (options.plainMisplaced())
        return plainMisplaced();
    // Both commands need only the configuration, so they finish here without starting the
    // application.
    if (options.mode == RunMode::dashboardUrl || options.mode == RunMode::rotateDashboardToken) {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const Config config(Config::defaultSettingsPath(environment), environment);
        return options.mode == RunMode::dashboardUrl
                   ? DashboardCommands::printLaunchAddress(config, stdout, stderr)
                   : DashboardCommands::rotateToken(config, stdout, stderr);
    }

    // Reached only when the application is to run; the paths above have all returned.
    traceMark("process start");
    keepQtBookkeepingNotesOff();
    return runApplication(argc, argv, options);
}
