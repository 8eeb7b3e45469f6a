// SPDX-License-Identifier: MIT
#include "core/commandline.h"
#include "core/trace.h"
#include "support/temphome.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Checks how the velvora program is entered: which mode a command line chooses, what the usage and
// the trace lines say, and how the real binary answers given arguments and environments. Some
// tests call the parser and the trace formatter directly, others start the binary in a fresh
// TempHome. Of the two helpers that start it, run() waits for a program that ends by itself, while
// runHeadless() sends SIGTERM to the monitor after its first line of output. The slots ending in
// _data fill the table of rows for the slot of the same name.
class EntryTest : public QObject
{
    Q_OBJECT

private slots:
    void modeChoice_data();
    void modeChoice();
    void usageNamesWhatTheParserTakes();
    void traceLineText_data();
    void traceLineText();
    void traceAsRealProcess_data();
    void traceAsRealProcess();
    void exportWithoutPathExitsTwo();
    void versionAndUnknownOptions_data();
    void versionAndUnknownOptions();
    void normalModeNeverShowsTheKey();

private:
    struct Run
    {
        // Exit codes on Unix lie between 0 and 255, so -1 for an end by a signal cannot be
        // mistaken for one.
        int status = -1;
        QString out;
        QString err;
    };
    Run run(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELVORA_BINARY), arguments);
        if (!process.waitForFinished(30000))
            process.kill();
        // Both channels are read after the end; QProcess buffers them while it waits, so a long
        // usage text does not block the child on a full pipe.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // The monitor without a tray, ended by SIGTERM once it has printed its first title.
    Run runHeadless(const QProcessEnvironment &environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELVORA_BINARY), {QStringLiteral("--headless")});
        QByteArray out;
        // A chunk may end in the middle of a line, so the loop collects until the first newline.
        // It also stops when ten seconds pass without new output or when the program ends.
        while (!out.contains('\n') && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        // SIGTERM by default ends a process by signal, which would give -1 here. A test that
        // expects status 0 therefore also checks that the monitor handles the signal and exits
        // normally.
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        // Adds what was printed after the first title, so the result covers the whole run up to
        // its end.
        out += process.readAllStandardOutput();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(out), QString::fromUtf8(process.readAllStandardError())};
    }
};

// Lets RunMode travel in a QVariant, which the test table needs; it has to stand before the first
// addColumn<RunMode>.
Q_DECLARE_METATYPE(RunMode)

void EntryTest::modeChoice_data()
{
    // Rows begin with the program name, as the parser gets it from argv. Together they fix the
    // precedence: an export beats the dashboard address, and both beat once, wherever the words
    // stand.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<RunMode>("mode");
    QTest::addColumn<QString>("exportPath"); // empty: none
    QTest::addColumn<QString>("unknown");    // the option refused; empty: none
    QTest::addColumn<bool>("plain");
    QTest::newRow("no arguments") << QStringList{u"velvora"_qs} << RunMode::normal << QString() << QString()
                                  << false;
    QTest::newRow("once anywhere") << QStringList{u"velvora"_qs, u"--demo"_qs, u"--once"_qs} << RunMode::once
                                   << QString() << QString() << false;
    QTest::newRow("export takes the next word")
        << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"out.csv"_qs} << RunMode::exportCsv
        << u"out.csv"_qs << QString() << false;
    // The second export is passed over together with its path; b.csv is not reported as unknown
    // either.
    QTest::newRow("first export wins")
        << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"a.csv"_qs, u"--export-csv"_qs, u"b.csv"_qs}
        << RunMode::exportCsv << u"a.csv"_qs << QString() << false;
    // The word after --export-csv is consumed as the path whatever it looks like, so --once does
    // not act as an option here.
    QTest::newRow("--once as the path") << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"--once"_qs}
                                        << RunMode::exportCsv << u"--once"_qs << QString() << false;
    QTest::newRow("a session manager's restart") << QStringList{u"velvora"_qs, u"-session"_qs, u"1a2b"_qs}
                                                 << RunMode::normal << QString() << QString() << false;
    QTest::newRow("export beats an earlier once")
        << QStringList{u"velvora"_qs, u"--once"_qs, u"--export-csv"_qs, u"x.csv"_qs} << RunMode::exportCsv
        << u"x.csv"_qs << QString() << false;
    // The mode is still exportCsv, which lets the program complain about the path instead of
    // starting the monitor; exportWithoutPathExitsTwo checks that answer.
    QTest::newRow("export without a path") << QStringList{u"velvora"_qs, u"--export-csv"_qs}
                                           << RunMode::exportCsv << QString() << QString() << false;
    // Neither word selects once, since a value or another letter case makes a different word. Both
    // are unknown, and the first one is reported.
    QTest::newRow("whole words only") << QStringList{u"velvora"_qs, u"--once=1"_qs, u"--ONCE"_qs}
                                      << RunMode::normal << QString() << u"--once=1"_qs << false;
    QTest::newRow("a new dashboard address") << QStringList{u"velvora"_qs, u"--dashboard-url"_qs}
                                             << RunMode::dashboardUrl << QString() << QString() << false;
    QTest::newRow("a new dashboard token")
        << QStringList{u"velvora"_qs, u"--rotate-dashboard-token"_qs} << RunMode::rotateDashboardToken
        << QString() << QString() << false;
    // Between these two options the earlier one wins, unlike export and once, where the position
    // does not matter.
    QTest::newRow("the first of the two decides")
        << QStringList{u"velvora"_qs, u"--rotate-dashboard-token"_qs, u"--dashboard-url"_qs}
        << RunMode::rotateDashboardToken << QString() << QString() << false;
    QTest::newRow("the address beats once") << QStringList{u"velvora"_qs, u"--once"_qs, u"--dashboard-url"_qs}
                                            << RunMode::dashboardUrl << QString() << QString() << false;
    QTest::newRow("export beats the address")
        << QStringList{u"velvora"_qs, u"--dashboard-url"_qs, u"--export-csv"_qs, u"x.csv"_qs}
        << RunMode::exportCsv << u"x.csv"_qs << QString() << false;
    QTest::newRow("plain after the path")
        << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"-"_qs, u"--plain"_qs} << RunMode::exportCsv
        << u"-"_qs << QString() << true;
    QTest::newRow("plain before the export")
        << QStringList{u"velvora"_qs, u"--plain"_qs, u"--export-csv"_qs, u"out.csv"_qs} << RunMode::exportCsv
        << u"out.csv"_qs << QString() << true;
    QTest::newRow("--plain as the path") << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"--plain"_qs}
                                         << RunMode::exportCsv << u"--plain"_qs << QString() << false;
    QTest::newRow("a misspelt option in an export")
        << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"out.csv"_qs, u"--plian"_qs, u"--frob"_qs}
        << RunMode::exportCsv << u"out.csv"_qs << u"--plian"_qs << false;
    QTest::newRow("a path that looks like an option")
        << QStringList{u"velvora"_qs, u"--export-csv"_qs, u"--frob"_qs} << RunMode::exportCsv << u"--frob"_qs
        << QString() << false;
    // The parser accepts --plain without an export and just records it. The refusal comes later,
    // from the program itself, as the "--plain with --once" row of versionAndUnknownOptions shows.
    QTest::newRow("plain without an export") << QStringList{u"velvora"_qs, u"--once"_qs, u"--plain"_qs}
                                             << RunMode::once << QString() << QString() << true;
}

void EntryTest::modeChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(RunMode, mode);
    QFETCH(QString, exportPath);
    const LaunchOptions options = parseCommandLine(arguments);
    QCOMPARE(options.mode, mode);
    // An absent path and an empty one compare as equal here, so the empty string in a row stands
    // for either.
    QCOMPARE(options.exportPath.value_or(QString()), exportPath);
    QFETCH(QString, unknown);
    // One-dash words are Qt's own (a session manager's restart passes them): never refused.
    QCOMPARE(options.unknownOption.value_or(QString()), unknown);
    QFETCH(bool, plain);
    QCOMPARE(options.plain, plain);
}

// Every option the usage names is one the parser takes, and the other way round for --plain.
void EntryTest::usageNamesWhatTheParserTakes()
{
    const QString usage = usageText();
    QVERIFY(usage.contains(u"--export-csv PATH [--plain]"_qs));
    QVERIFY(usage.contains(u"\n  --plain "_qs));
    QRegularExpressionMatchIterator words = QRegularExpression(u"--[a-z-]+"_qs).globalMatch(usage);
    // Without this check a pattern that finds nothing would let the loop pass with no option
    // tested.
    QVERIFY(words.hasNext());
    while (words.hasNext()) {
        const QString word = words.next().captured();
        // The word is parsed alone, so --export-csv has no path here; that does not matter,
        // because only the unknown option is looked at.
        const LaunchOptions options = parseCommandLine({u"velvora"_qs, word});
        QVERIFY2(!options.unknownOption, qPrintable(word));
    }
}

void EntryTest::traceLineText_data()
{
    QTest::addColumn<double>("milliseconds");
    QTest::addColumn<QString>("line");
    // The number takes seven characters with one decimal: 3.14159 becomes 3.1 behind four spaces.
    // A longer number such as 1234567.8 widens the field instead of being cut.
    QTest::newRow("right-aligned in seven") << 3.14159 << u"[trace] d=    3.1ms  step"_qs;
    QTest::newRow("rounded") << 12.96 << u"[trace] d=   13.0ms  step"_qs;
    QTest::newRow("exactly seven") << 12345.67 << u"[trace] d=12345.7ms  step"_qs;
    QTest::newRow("wider than seven") << 1234567.8 << u"[trace] d=1234567.8ms  step"_qs;
}

void EntryTest::traceLineText()
{
    QFETCH(double, milliseconds);
    QFETCH(QString, line);
    QCOMPARE(Trace::lineText(milliseconds, "step"), line);
}

void EntryTest::traceAsRealProcess_data()
{
    // Only the exact value 1 turns tracing on; "true" and "01" do not. The "empty" row sets the
    // variable to an empty value, which differs from leaving it out.
    QTest::addColumn<QString>("value"); // "unset" removes the variable
    QTest::addColumn<bool>("traced");
    QTest::newRow("1") << u"1"_qs << true;
    QTest::newRow("true") << u"true"_qs << false;
    QTest::newRow("01") << u"01"_qs << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("unset") << u"unset"_qs << false;
}

void EntryTest::traceAsRealProcess()
{
    QFETCH(QString, value);
    QFETCH(bool, traced);
    TempHome home;
    QProcessEnvironment environment = home.environment();
    if (value != u"unset")
        environment.insert(u"VELVORA_TRACE"_qs, value);
    const Run result = runHeadless(environment);
    QCOMPARE(result.status, 0);
    // Only lines that begin with the trace mark count, so other messages on standard error do not
    // fail the untraced rows.
    const QStringList traceLines = result.err.split(u'\n').filter(QRegularExpression(u"^\\[trace\\]"_qs));
    if (!traced) {
        QVERIFY2(traceLines.isEmpty(), qPrintable(result.err));
        return;
    }
    QVERIFY2(!traceLines.isEmpty(), qPrintable(result.err));
    // Four blanks or digits, one digit, the point and one decimal make the seven characters of the
    // number field. The line therefore matches up to 99999.9 ms.
    const QRegularExpression format(u"^\\[trace\\] d=[ \\d]{4}\\d\\.\\dms  process start$"_qs);
    QVERIFY2(format.match(traceLines.first()).hasMatch(), qPrintable(traceLines.first()));
    // The start-up sequence, in its order.
    qsizetype at = 0;
    for (const QString &step :
         {u"AppDelegate init complete (status item + sources)"_qs, u"applicationDidFinishLaunching begin"_qs,
          u"status item + menu ready; firing first poll"_qs, u"timers armed; first refresh"_qs}) {
        // Each search begins where the previous step was found. A step that is missing, or that
        // was printed before its predecessor, gives -1 and fails the check below.
        const qsizetype found = result.err.indexOf(step, at);
        QVERIFY2(found > at, qPrintable(step + u" missing or out of order in:\n"_qs + result.err));
        at = found;
    }
}

void EntryTest::versionAndUnknownOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("errStart"); // empty: nothing on standard error
    // Adjacent literals are joined by the compiler, and the u prefix and the _qs suffix then apply
    // to the joined text.
    QTest::newRow("version") << QStringList{u"--version"_qs} << 0 << u"velvora " VELVORA_VERSION "\n"_qs
                             << QString();
    // Standard error is compared by its start only, so the usage text can change without touching
    // these rows, while standard output must match in full.
    QTest::newRow("unknown option") << QStringList{u"--frobnicate"_qs} << 2 << QString()
                                    << u"velvora: unknown option --frobnicate\n\nUsage: "_qs;
    QTest::newRow("a known one beside it") << QStringList{u"--once"_qs, u"--onec"_qs} << 2 << QString()
                                           << u"velvora: unknown option --onec\n"_qs;
    // JSON exists for the once report and the headless titles only.
    const QString jsonMisplaced = u"velvora: --json needs --once or --headless\n\nUsage: "_qs;
    QTest::newRow("--json alone (the tray)") << QStringList{u"--json"_qs} << 2 << QString() << jsonMisplaced;
    QTest::newRow("--json with --demo only")
        << QStringList{u"--demo"_qs, u"--json"_qs} << 2 << QString() << jsonMisplaced;
    // The expected text is the complaint about --json, not one about the file, so the combination
    // must be refused before the export tries its path.
    QTest::newRow("--json with --export-csv")
        << QStringList{u"--export-csv"_qs, u"/nonexistent/x.csv"_qs, u"--json"_qs} << 2 << QString()
        << jsonMisplaced;
    QTest::newRow("--json with --dashboard-url")
        << QStringList{u"--dashboard-url"_qs, u"--json"_qs} << 2 << QString() << jsonMisplaced;
    QTest::newRow("--json before --export-csv")
        << QStringList{u"--json"_qs, u"--export-csv"_qs, u"/nonexistent/x.csv"_qs} << 2 << QString()
        << jsonMisplaced;
    // The CSV without its comment lines exists for the export only.
    const QString plainMisplaced = u"velvora: --plain needs --export-csv\n\nUsage: "_qs;
    QTest::newRow("--plain with --once")
        << QStringList{u"--once"_qs, u"--plain"_qs} << 2 << QString() << plainMisplaced;
    QTest::newRow("--plain alone (the tray)")
        << QStringList{u"--plain"_qs} << 2 << QString() << plainMisplaced;
    QTest::newRow("a misspelt --plain in an export")
        << QStringList{u"--export-csv"_qs, u"/nonexistent/x.csv"_qs, u"--plian"_qs} << 2 << QString()
        << u"velvora: unknown option --plian\n\nUsage: "_qs;
}

// Asked for its version, or given an option it does not know, the program
// answers and ends instead of starting the monitor.
void EntryTest::versionAndUnknownOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, errStart);
    TempHome home;
    const Run result = run(arguments, home.environment());
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    // Any text starts with an empty string, so an empty errStart needs its own comparison to mean
    // silence.
    if (errStart.isEmpty())
        QCOMPARE(result.err, QString());
    else
        QVERIFY2(result.err.startsWith(errStart), qPrintable(result.err));
}

void EntryTest::exportWithoutPathExitsTwo()
{
    TempHome home;
    // The earlier --once does not rescue the command: export takes precedence, finds no path and
    // ends with 2, the same status as an unknown option.
    const Run result = run({u"--once"_qs, u"--export-csv"_qs}, home.environment());
    QCOMPARE(result.status, 2);
    QCOMPARE(result.err, u"--export-csv requires a path argument\n"_qs);
    QVERIFY(result.out.isEmpty());
}

void EntryTest::normalModeNeverShowsTheKey()
{
    TempHome home;
    // The value is distinctive, so finding it in the output cannot be a coincidence.
    home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-very-secret-42\n");
    const Run result = runHeadless(home.environment());
    QCOMPARE(result.status, 0);
    // Empty output would pass the two checks below without proving anything.
    QVERIFY2(!result.out.isEmpty(), qPrintable(result.err)); // it ran and printed a title
    QVERIFY(!result.out.contains(u"sk-very-secret-42"_qs));
    QVERIFY(!result.err.contains(u"sk-very-secret-42"_qs));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
