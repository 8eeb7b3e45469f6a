// SPDX-License-Identifier: MIT
#include "core/commandline.h"

namespace {

// Turns the words of a command line into one LaunchOptions value and supplies the usage text. An
// export is looked for first and handled apart, because the word after it is a path that may look
// like an option. Otherwise the mode is picked by precedence and the flags are gathered
// independently of it. Nothing is printed or refused here: a word that looks like an option but is
// not in knownOptions() is recorded for the caller.
const QStringList &knownOptions()
{
    static const QStringList known{
        QStringLiteral("--once"),          QStringLiteral("--headless"),
        QStringLiteral("--demo"),          QStringLiteral("--help"),
        QStringLiteral("--version"),       QStringLiteral("--json"),
        QStringLiteral("--dashboard-url"), QStringLiteral("--rotate-dashboard-token"),
        QStringLiteral("--export-csv"),    QStringLiteral("--plain")};
    return known;
}

} // namespace

LaunchOptions parseCommandLine(const QStringList &arguments)
{
    LaunchOptions options;
    const qsizetype exportAt = arguments.indexOf(QStringLiteral("--export-csv"));
    if (exportAt >= 0) {
        options.mode = RunMode::exportCsv;
        // With nothing after the option the path stays absent while the mode is still export: for
        // "velvora --export-csv" exportAt is 1, and 2 < 2 fails.
        if (exportAt + 1 < arguments.size())
            options.exportPath = arguments[exportAt + 1];
        // The path may itself be spelt "--json" or "--plain"; only another such word asks for it.
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            // For "velvora --export-csv --json --json" the word at 2 is the path and is skipped;
            // the one at 3 sets the flag.
            if (i == exportAt + 1)
                continue;
            const QString &word = arguments[i];
            if (word == u"--json")
                options.json = true;
            else if (word == u"--plain")
                options.plain = true;
            // A misspelt "--plain" would otherwise give the annotated file without a word.
            else if (!options.unknownOption && word.startsWith(u"--") && !knownOptions().contains(word))
                options.unknownOption = word;
        }
        // Leaves before the other flags are read: with an export, "--demo" or "--help" is known,
        // so not reported, but its field stays false.
        return options;
    }
    const qsizetype urlAt = arguments.indexOf(QStringLiteral("--dashboard-url"));
    const qsizetype rotateAt = arguments.indexOf(QStringLiteral("--rotate-dashboard-token"));
    // The earlier of the two wins: urlAt 3 with rotateAt 2 fails this test and picks the rotation.
    // An absent word is -1, which no index is below, hence the separate test for it.
    if (urlAt >= 0 && (rotateAt < 0 || urlAt < rotateAt))
        options.mode = RunMode::dashboardUrl;
    else if (rotateAt >= 0)
        options.mode = RunMode::rotateDashboardToken;
    else if (arguments.contains(QStringLiteral("--once")))
        options.mode = RunMode::once;
    // Set whatever the mode is, so "--once --headless" gives mode once with headless true.
    // Combinations without a meaning are left to checks such as jsonMisplaced().
    options.headless = arguments.contains(QStringLiteral("--headless"));
    options.demo = arguments.contains(QStringLiteral("--demo"));
    options.help = arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    options.version = arguments.contains(QStringLiteral("--version"));
    options.json = arguments.contains(QStringLiteral("--json"));
    options.plain = arguments.contains(QStringLiteral("--plain"));
    // Skips the program path, so it is not taken for an option. "-h" needs no entry in the list,
    // since words with one dash are not checked.
    for (const QString &word : arguments.mid(1)) {
        if (word.startsWith(u"--") && !knownOptions().contains(word)) {
            options.unknownOption = word;
            break;
        }
    }
    return options;
}

QString usageText()
{
    // An option is spelt out in three places: here, in knownOptions() and in parseCommandLine().
    // One missing from the list would be reported as unknown even though it is parsed.
    return QStringLiteral("Usage: velvora [--demo] [--headless | --once] [--json]\n"
                          "       velvora --export-csv PATH [--plain]\n"
                          "       velvora --dashboard-url | --rotate-dashboard-token\n"
                          "       velvora --help | --version\n"
                          "\n"
                          "Watches a LiteLLM proxy and shows its token and money burn rate in the tray.\n"
                          "\n"
                          "  --once              poll for fifteen seconds, print a report, exit\n"
                          "  --export-csv PATH   write the daily history as CSV to PATH (- for standard\n"
                          "                      output), exit; its first two lines are # comments\n"
                          "  --plain             with --export-csv: no comment lines and no byte order\n"
                          "                      mark: the header row first, as CSV readers expect\n"
                          "  --headless          no tray: print the status title, serve the dashboard\n"
                          "  --json              with --once: the report as one JSON document;\n"
                          "                      with --headless: one JSON line per title change\n"
                          "                      (text, tooltip, class and the rates, for status bars)\n"
                          "  --demo              run against a built-in simulated proxy with private,\n"
                          "                      temporary settings and history\n"
                          "  --dashboard-url     print a new address that opens the running Velvora's\n"
                          "                      dashboard once, within a minute\n"
                          "  --rotate-dashboard-token\n"
                          "                      put a new secret in the dashboard's token file; the\n"
                          "                      running Velvora takes it at once and ends open pages\n"
                          "\n"
                          "Settings: ~/.config/Velvora/Velvora.conf (baseURL, envFile, pageCap, ...).\n"
                          "The API key is LITELLM_API_KEY in the env file (default ~/.corvane/.env)\n"
                          "or in the environment. VELVORA_TRACE=1 writes a start-up trace to stderr.\n");
}
