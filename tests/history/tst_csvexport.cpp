// SPDX-License-Identifier: MIT
#include "history/csvexport.h"
#include "history/historycodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "support/nonregularfiles.h"
#include "support/temphome.h"

namespace {

// Checks the CSV export of the daily history at two levels. The first tests call CsvExport
// directly, from the quoting of one field up to whole documents; the later ones run the built
// program in a temporary home and check its exit status, streams and files. exportMode and
// exportToStandardOutput take their expected bytes from CsvExport::csvDocument, so they rest on
// the direct tests for the format itself. A process test makes its own TempHome and must write the
// history there before the program starts. Fixtures are found through VELVORA_SOURCE_DIR, and one
// that cannot be opened ends the whole run, because qFatal does not return.
QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("VELVORA_SOURCE_DIR") + u"/tests/fixtures/history/"_qs + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A file that cannot be opened gives the same empty array as an empty file. Callers compare the
// result with content that is not empty, so a missing file still fails the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The whole annotated document for a history without days: byte order mark, two comment lines,
// header. The header stays even when there is no row to follow it.
const QString emptyDocument =
    QChar(0xFEFF) + u"# Velvora daily history CSV. UTF-8 with BOM; RFC-4180 quoting; one row per UTC day, "
                    "oldest first.\r\n# Columns: date,tokens,completion,spend,requests\r\n"
                    "date,tokens,completion,spend,requests\r\n"_qs;

} // namespace

// Form is a column type in exportMode_data and is fetched again by QFETCH, so it has to be known
// to Qt's meta-type system.
Q_DECLARE_METATYPE(CsvExport::Form)

class CsvExportTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that one adds. Renaming one of the two breaks the pair.
    void fields_data();
    void fields();
    void textCells_data();
    void textCells();
    void formulaLeadingDaysAndModelsStayText();
    void emptyHistory();
    void smallDocumentByteForByte();
    void twelveModelsGiveEightColumns();
    void perModelColumnsCoverTheDay();
    void exportMode_data();
    void exportMode();
    void exportTracesTheLoad();
    void exportToStandardOutput();
    void exportRefusesWhatIsNoRegularFile_data();
    void exportRefusesWhatIsNoRegularFile();
    void pythonReadsTheHeaderFirst_data();
    void pythonReadsTheHeaderFirst();
};

// Quotes appear just where the text needs them: a comma, a double quote, or a line feed or
// carriage return on its own. A quote inside is doubled, so say "hi" becomes "say ""hi""" with the
// outer pair added.
void CsvExportTest::fields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << u"gpt-4o spend"_qs << u"gpt-4o spend"_qs;
    QTest::newRow("comma") << u"a,b"_qs << u"\"a,b\""_qs;
    QTest::newRow("double quote") << u"say \"hi\""_qs << u"\"say \"\"hi\"\"\""_qs;
    QTest::newRow("line feed") << u"a\nb"_qs << u"\"a\nb\""_qs;
    QTest::newRow("carriage return") << u"a\rb"_qs << u"\"a\rb\""_qs;
    QTest::newRow("empty") << QString() << QString();
}

void CsvExportTest::fields()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(CsvExport::csvField(text), field);
}

// A spreadsheet may take a cell as a formula when it begins with =, +, -, @, a tab or a carriage
// return, so textCell puts an apostrophe before such text. Plain days and model names pass
// unchanged.
void CsvExportTest::textCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("a day") << u"2024-03-09"_qs << u"2024-03-09"_qs;
    QTest::newRow("a model") << u"claude-sonnet-4-5"_qs << u"claude-sonnet-4-5"_qs;
    // The apostrophe goes on first and the quoting follows: the text becomes '=HYPERLINK(...), and
    // its commas and quotes then make the cell quoted, with the apostrophe inside the quotes.
    QTest::newRow("equals") << u"=HYPERLINK(\"http://x\",\"y\")"_qs
                            << u"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""_qs;
    QTest::newRow("plus") << u"+1+1"_qs << u"'+1+1"_qs;
    QTest::newRow("minus") << u"-2+3 spend"_qs << u"'-2+3 spend"_qs;
    QTest::newRow("at") << u"@A1"_qs << u"'@A1"_qs;
    // A leading tab gets the apostrophe but no quotes; the carriage return in the next row needs
    // both.
    QTest::newRow("tab") << u"\t=1"_qs << u"'\t=1"_qs;
    QTest::newRow("carriage return") << u"\r=1"_qs << u"\"'\r=1\""_qs;
    // The first character decides, so a sign further in is left alone.
    QTest::newRow("a sign inside") << u"a=b"_qs << u"a=b"_qs;
    QTest::newRow("empty") << QString() << QString();
}

void CsvExportTest::textCells()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(CsvExport::textCell(text), cell);
}

// A history written before days were checked, and models named by the proxy:
// no cell of the document is a formula, and the figures are untouched.
void CsvExportTest::formulaLeadingDaysAndModelsStayText()
{
    // The figures are tokens, completion, spend and requests, in the order of the CSV columns. Of
    // a model's two numbers the first, its spend, is what reaches the row.
    DayRec day(10, 1, 0.5, 2);
    day.models = {{u"=cmd|' /C calc'!A0"_qs, 0.25, 5}, {u"@SUM(A1)"_qs, 0.125, 5}};
    const DayMap days{{u"+1+1"_qs, day}, {u"2024-03-09"_qs, DayRec(3, 0, 0, 1)}};
    const QStringList lines = CsvExport::csvDocument(days).split(u"\r\n"_qs);
    QCOMPARE(lines[2], u"date,tokens,completion,spend,requests,'=cmd|' /C calc'!A0 spend,'@SUM(A1) spend"_qs);
    // The odd day comes before 2024-03-09 because + sorts before digits. Tokens and completion
    // have one decimal, spends six, requests none.
    QCOMPARE(lines[3], u"'+1+1,10.0,1.0,0.500000,2,0.250000,0.125000"_qs);
    // A day without a model's figure leaves that cell empty instead of writing 0, so "not known"
    // and "no spend" stay apart.
    QCOMPARE(lines[4], u"2024-03-09,3.0,0.0,0.000000,1,,"_qs);
}

void CsvExportTest::emptyHistory()
{
    QCOMPARE(CsvExport::csvDocument({}), emptyDocument);
    QCOMPARE(CsvExport::csvDocument({}, CsvExport::Form::plain),
             u"date,tokens,completion,spend,requests\r\n"_qs);
}

void CsvExportTest::smallDocumentByteForByte()
{
    const auto days = HistoryCodec::strictRead(fixture(u"small-history.json"_qs));
    QVERIFY(days);
    const QByteArray annotated = fixture(u"small.csv"_qs);
    QCOMPARE(CsvExport::csvDocument(*days).toUtf8(), annotated);
    // The same rows from the header on, and nothing before it.
    const QByteArray plain = annotated.mid(annotated.indexOf("\r\ndate,") + 2);
    // Guards the cut made above. Were the header not found, indexOf would give -1 and mid would
    // start at byte 1, inside the byte order mark, and this check would fail.
    QVERIFY(plain.startsWith("date,"));
    QCOMPARE(CsvExport::csvDocument(*days, CsvExport::Form::plain).toUtf8(), plain);
}

void CsvExportTest::perModelColumnsCoverTheDay()
{
    // The proxy's split of the day and the few requests seen live: the
    // columns hold the day's spend, each model the larger figure.
    DayRec reported(1000, 100, 10, 5);
    // Model a is in both sources and takes the larger spend, 6 over 0.5; b comes from the report
    // alone and c from the live requests alone. 6 + 3.75 + 0.25 is the day's 10.
    reported.models = {{u"a"_qs, 0.5, 50}, {u"c"_qs, 0.25, 10}};
    reported.reportModels = SourceMap{{u"a"_qs, {600, 6}}, {u"b"_qs, {400, 3.75}}};
    // The same day totals without reportModels: the live 0.5 for a is all that is known of the
    // day's 10 by model.
    DayRec liveOnly(1000, 100, 10, 5);
    liveOnly.models = {{u"a"_qs, 0.5, 50}};
    const QStringList covered = CsvExport::csvDocument({{u"2024-03-09"_qs, reported}}).split(u"\r\n"_qs);
    QCOMPARE(covered[1],
             u"# Columns: date,tokens,completion,spend,requests,a spend,b spend,c spend (per-model "
             "columns appear only when this history has per-model data)"_qs);
    QCOMPARE(covered[3], u"2024-03-09,1000.0,100.0,10.000000,5,6.000000,3.750000,0.250000"_qs);

    // A day seen only live says so, in the line that names the columns.
    const QStringList partly =
        CsvExport::csvDocument({{u"2024-03-09"_qs, reported}, {u"2024-03-10"_qs, liveOnly}})
            .split(u"\r\n"_qs);
    QVERIFY2(partly[1].endsWith(u"per-model data; on 1 day (2024-03-10) they cover only the requests Velvora "
                                "saw live, not the whole day)"_qs),
             qPrintable(partly[1]));
    // Columns b and c exist because of the other day, and are empty here. The gap between 0.5 and
    // 10 is what the note on the columns line explains.
    QCOMPARE(partly[4], u"2024-03-10,1000.0,100.0,10.000000,5,0.500000,,"_qs);
}

void CsvExportTest::twelveModelsGiveEightColumns()
{
    DayMap days;
    DayRec first;
    // Model m01 spends 1 and m12 spends 12. The zero padding makes the text order of the names
    // equal to their numeric order.
    for (int i = 1; i <= 12; ++i)
        first.models.append({u"m%1"_qs.arg(i, 2, 10, QChar(u'0')), double(i), 1});
    DayRec second;
    second.models = {{u"m12"_qs, 0.5, 1}};
    days.insert(u"2024-03-09"_qs, first);
    days.insert(u"2024-03-10"_qs, second);
    const QStringList lines = CsvExport::csvDocument(days).split(u"\r\n"_qs);
    // Eight model columns at most: the ones with the highest spend are kept, so m01 to m04 drop
    // out. The kept ones are then ordered by name, not by spend.
    QCOMPARE(lines[2],
             u"date,tokens,completion,spend,requests,m05 spend,m06 spend,m07 spend,m08 spend,m09 spend,"
             "m10 spend,m11 spend,m12 spend"_qs);
    // The spend cell is the day's own field, 0 here, and is not summed from its models.
    QCOMPARE(lines[3],
             u"2024-03-09,0.0,0.0,0.000000,0,5.000000,6.000000,7.000000,8.000000,9.000000,10.000000,"
             "11.000000,12.000000"_qs);
    // Seven empty cells for m05 to m11, then the one model this day has.
    QCOMPARE(lines[4], u"2024-03-10,0.0,0.0,0.000000,0,,,,,,,,0.500000"_qs);
    QCOMPARE(lines.size(), 6); // the last line ends with CR LF too
}

void CsvExportTest::exportMode_data()
{
    QTest::addColumn<QStringList>("arguments"); // "OUT" stands for the output path
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<int>("status");
    // An empty errorStart asks for an empty error stream, not for any text at all.
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<bool>("written");
    // Read just for rows with written true; the others need some value to fill the column.
    QTest::addColumn<CsvExport::Form>("form");
    using enum CsvExport::Form;
    const QByteArray good = fixture(u"small-history.json"_qs);
    QTest::newRow("written") << QStringList{u"--export-csv"_qs, u"OUT"_qs} << good << 0 << QString() << true
                             << annotated;
    QTest::newRow("written plain") << QStringList{u"--export-csv"_qs, u"OUT"_qs, u"--plain"_qs} << good << 0
                                   << QString() << true << plain;
    QTest::newRow("plain before the export") << QStringList{u"--plain"_qs, u"--export-csv"_qs, u"OUT"_qs}
                                             << good << 0 << QString() << true << plain;
    // Empty bytes mean that no file is made. A history that does not exist is exported as one
    // without days, with status 0.
    QTest::newRow("no history file") << QStringList{u"--export-csv"_qs, u"OUT"_qs} << QByteArray() << 0
                                     << QString() << true << annotated;
    // Status 2 marks a wrong command line, 1 an export that failed.
    QTest::newRow("no path") << QStringList{u"--export-csv"_qs} << good << 2
                             << u"--export-csv requires a path argument\n"_qs << false << annotated;
    // Written without it, the file would begin with comment lines the caller did not ask for.
    QTest::newRow("a misspelt --plain")
        << QStringList{u"--export-csv"_qs, u"OUT"_qs, u"--plian"_qs} << good << 2
        << u"velvora: unknown option --plian\n\nUsage: "_qs << false << annotated;
    // One day could be salvaged, yet nothing is exported: a partial document could pass for the
    // whole history.
    QTest::newRow("damaged history")
        << QStringList{u"--export-csv"_qs, u"OUT"_qs} << fixture(u"tokens-string.json"_qs) << 1
        << u"--export-csv: history file had unreadable entries; salvage-loaded 1 days; copied to history.corrupt-"_qs
        << false << annotated;
    QTest::newRow("folder missing") << QStringList{u"--export-csv"_qs, u"missing/OUT"_qs} << good << 1
                                    << u"--export-csv failed: "_qs << false << annotated;
}

void CsvExportTest::exportMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, history);
    QFETCH(int, status);
    QFETCH(QString, errorStart);
    QFETCH(bool, written);
    QFETCH(CsvExport::Form, form);
    TempHome home;
    const QString historyPath = home.dataFolder() + u"/history.json"_qs;
    // The file must be in place before its time is taken below and before the program starts.
    if (!history.isEmpty())
        home.writeFile(u".local/share/Velvora/history.json"_qs, history);
    const QDateTime historyTime = QFileInfo(historyPath).lastModified();
    const QString out = home.path() + u"/export.csv"_qs;
    for (QString &argument : arguments)
        argument.replace(u"OUT"_qs, out);

    QProcess process;
    process.setProcessEnvironment(home.environment());
    // The "folder missing" row gives a relative path, which resolves inside the temporary home
    // because of this.
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(VELVORA_BINARY), arguments);
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    QVERIFY2(err.startsWith(errorStart) && (errorStart.isEmpty() ? err.isEmpty() : err.endsWith(u'\n')),
             qPrintable(err));
    QCOMPARE(QFile::exists(out), written);
    if (written) {
        // A missing history equals an empty object. The result is used unchecked, so a row with
        // written true needs a history that strictRead accepts.
        const auto days = HistoryCodec::strictRead(history.isEmpty() ? QByteArray("{}") : history);
        QCOMPARE(readFile(out), CsvExport::csvDocument(*days, form).toUtf8());
    }
    // Export never writes the history file.
    QCOMPARE(QFile::exists(historyPath), !history.isEmpty());
    if (!history.isEmpty()) {
        QCOMPARE(readFile(historyPath), history);
        // The time also catches a rewrite with the very same bytes. The check covers the damaged
        // history too, which is copied but left in place.
        QCOMPARE(QFileInfo(historyPath).lastModified(), historyTime);
    }
}

void CsvExportTest::exportTracesTheLoad()
{
    TempHome home;
    // An empty file is not the same as no file: it counts as unreadable and ends with status 1,
    // where the "no history file" row of exportMode_data gets 0.
    home.writeFile(u".local/share/Velvora/history.json"_qs, QByteArray());
    // With a key present, a missing key cannot be the reason that no request shows up in the
    // trace.
    home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-export\n");
    QProcessEnvironment environment = home.environment();
    environment.insert(u"VELVORA_TRACE"_qs, u"1"_qs);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELVORA_BINARY), {u"--export-csv"_qs, home.path() + u"/out.csv"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(u'\n');
    // The elapsed time differs from run to run, so the prefix is cut off. Lines without it, such
    // as the error, stay as they are.
    for (QString &line : lines)
        line.remove(QRegularExpression(u"^\\[trace\\] d= *[0-9.]+ms  "_qs));
    QCOMPARE(lines.mid(0, 3),
             (QStringList{u"history file read (0 B)"_qs, u"history decode merged (0 days)"_qs,
                          u"history decode complete (sync, --once)"_qs}));
    QVERIFY(lines[3].startsWith(u"--export-csv: history file unreadable; copied to history.corrupt-"_qs));
    // Three trace lines, the error line, and the empty string after the last line feed.
    QCOMPARE(lines.size(), 5); // nothing else: no request is started without an event loop
}

void CsvExportTest::exportToStandardOutput()
{
    TempHome home;
    const QByteArray history = fixture(u"small-history.json"_qs);
    home.writeFile(u".local/share/Velvora/history.json"_qs, history);
    QProcess process;
    process.setProcessEnvironment(home.environment());
    // If "-" were taken as a file name, the file would land in this folder, where the last check
    // looks for it.
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(VELVORA_BINARY), {u"--export-csv"_qs, u"-"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.readAllStandardOutput(),
             CsvExport::csvDocument(*HistoryCodec::strictRead(history)).toUtf8());
    QVERIFY(!QFile::exists(home.path() + u"/-"_qs));
}

void CsvExportTest::exportRefusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    QTest::addColumn<bool>("throughLink");
    // Each kind is tried directly and through a symbolic link, since the two give different
    // messages.
    for (const auto kind : {SpecialFiles::Kind::fifo, SpecialFiles::Kind::directory,
                            SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice}) {
        QTest::newRow(SpecialFiles::name(kind)) << kind << false;
        QTest::newRow(qPrintable(u"a link to "_qs + QLatin1StringView(SpecialFiles::name(kind))))
            << kind << true;
    }
}

// A rename puts the document in the place of anything; a FIFO or a device
// (as root: /dev/full) would be gone, a regular file in its stead.
void CsvExportTest::exportRefusesWhatIsNoRegularFile()
{
    QFETCH(SpecialFiles::Kind, kind);
    QFETCH(bool, throughLink);
    TempHome home;
    home.writeFile(u".local/share/Velvora/history.json"_qs, fixture(u"small-history.json"_qs));
    const QString thing = home.path() + u"/thing"_qs;
    if (!SpecialFiles::make(kind, thing))
        QSKIP("this user cannot make one here");
    const QString out = throughLink ? home.path() + u"/export.csv"_qs : thing;
    if (throughLink)
        QVERIFY(QFile::link(thing, out));
    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.start(QStringLiteral(VELVORA_BINARY), {u"--export-csv"_qs, out});
    // Opening a FIFO for writing blocks while nobody reads it, so a program that opened the path
    // first would run into this limit.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    const QString kindText = u"not a regular file ("_qs + QLatin1StringView(SpecialFiles::name(kind)) + u')';
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             u"--export-csv failed: "_qs + out + u": "_qs +
                 (throughLink ? u"a link to something that is "_qs : QString()) + kindText +
                 u"; left as it is\n--export-csv: give - as the path to write to standard output\n"_qs);
    QCOMPARE(SpecialFiles::kindAt(thing), std::optional(kind));
    // A rename onto a link replaces the link and leaves its target alone, so the check of the
    // target above would not notice it.
    if (throughLink)
        QVERIFY(QFileInfo(out).isSymLink());
}

void CsvExportTest::pythonReadsTheHeaderFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Python source that must define rows, which the test hands to csv.reader. newline='' passes
    // the CR LF through, as the csv module expects.
    QTest::addColumn<QString>("reader");
    // With --plain, as any CSV reader takes a file: strict UTF-8, so a byte
    // order mark would show as part of the first header cell.
    QTest::newRow("--plain") << QStringList{u"--export-csv"_qs, u"-"_qs, u"--plain"_qs}
                             << u"rows = io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', newline='')"_qs;
    // The annotated file read as the README says: two lines skipped, the
    // byte order mark dropped by utf-8-sig.
    QTest::newRow("annotated, as the README reads it")
        << QStringList{u"--export-csv"_qs, u"-"_qs}
        << u"rows = io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8-sig', newline=''); next(rows); next(rows)"_qs;
}

// Python's csv module, like most CSV readers, takes the first line as the
// header: a real export piped into it gives the header, then one row a day.
void CsvExportTest::pythonReadsTheHeaderFirst()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reader);
    const QString python = QStandardPaths::findExecutable(u"python3"_qs);
    // Without Python the test fails instead of being skipped, so the check cannot drop out
    // unnoticed.
    QVERIFY2(!python.isEmpty(), "python3 is missing (scripts/bootstrap test installs it)");
    TempHome home;
    home.writeFile(u".local/share/Velvora/history.json"_qs, fixture(u"small-history.json"_qs));
    QProcess velvora;
    QProcess parser;
    velvora.setProcessEnvironment(home.environment());
    // The pipe has to be set up before either process starts.
    velvora.setStandardOutputProcess(&parser);
    parser.start(python, {u"-c"_qs, u"import csv, io, json, sys\n"_qs + reader +
                                        u"\nprint(json.dumps(list(csv.reader(rows))))\n"_qs});
    velvora.start(QStringLiteral(VELVORA_BINARY), arguments);
    QVERIFY(velvora.waitForFinished(30000));
    QCOMPARE(velvora.exitCode(), 0);
    // Waited for second, because the parser reads until the exporter's end of the pipe is closed.
    QVERIFY(parser.waitForFinished(30000));
    const QByteArray parserErrors = parser.readAllStandardError();
    // A Python traceback becomes the failure message, for instance when a strict decoder rejects
    // the bytes.
    QVERIFY2(parser.exitCode() == 0, parserErrors.constData());
    const QJsonArray rows = QJsonDocument::fromJson(parser.readAllStandardOutput()).array();
    // Cells come back as strings with the quoting undone, so the header holds a,"b" spend as one
    // cell. The day "x" is no date and sorts after the digits.
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        ["date", "tokens", "completion", "spend", "requests", "a,\"b\" spend", "gpt spend"],
        ["2024-03-09", "1234.6", "12.0", "0.100000", "7", "0.500000", "0.500000"],
        ["2024-03-10", "0.0", "0.0", "0.000000", "2", "", ""],
        ["x", "1.0", "0.0", "0.000000", "1", "", ""]])")
                                    .array();
    QCOMPARE(rows, expected);
}

QTEST_GUILESS_MAIN(CsvExportTest)
#include "tst_csvexport.moc"
