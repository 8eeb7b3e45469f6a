#include "support/simhome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Finished
{
    int status = -1;
    QString out;
    QString err;
};

// A velvora process. Waiting spins the event loop, so a simulator living in
// this test keeps answering it.
class Velvora
{
public:
    Velvora(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELVORA_BINARY), arguments);
    }
    ~Velvora()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits for standard output to hold a full line.
    bool waitForLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_out.contains('\n') && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_out += m_process.readAllStandardOutput();
        }
        return m_out.contains('\n');
    }
    // Waits for standard output to match.
    bool waitForOutput(const QRegularExpression &pattern, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!pattern.match(QString::fromUtf8(m_out)).hasMatch() && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_out += m_process.readAllStandardOutput();
        }
        return pattern.match(QString::fromUtf8(m_out)).hasMatch();
    }
    QString output() const { return QString::fromUtf8(m_out); }
    Finished finish(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(50);
        if (m_process.state() != QProcess::NotRunning)
            return {-2, QString::fromUtf8(m_out + m_process.readAllStandardOutput()),
                    QString::fromUtf8(m_process.readAllStandardError())};
        m_out += m_process.readAllStandardOutput();
        return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1,
                QString::fromUtf8(m_out), QString::fromUtf8(m_process.readAllStandardError())};
    }
    void terminate() { m_process.terminate(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QByteArray m_out;
};

SimOptions busyProxy()
{
    SimOptions options;
    options.requestsPerSecond = 4;
    options.historyDays = 10;
    return options;
}

} // namespace

class AppProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void demoHeadlessShowsTheSimulatedTraffic();
    void secondCopyLeavesTheFirstAlone();
    void terminationSavesTheHistory();
};

void AppProcessTest::demoHeadlessShowsTheSimulatedTraffic()
{
    TempHome home; // the user's own files, which the demo must not touch
    Velvora velvora({u"--demo"_s, u"--headless"_s}, home.environment());
    const QRegularExpression streaming(u"^\u26A1\uFE0E \\S+ tok/s"_s, QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForOutput(streaming, 30000), qPrintable(velvora.output()));
    velvora.terminate();
    QCOMPARE(velvora.finish(15000).status, 0);
    QVERIFY(!QFile::exists(home.settingsPath()));
    QVERIFY(!QFile::exists(home.dataFolder()));
}

void AppProcessTest::secondCopyLeavesTheFirstAlone()
{
    SimHome home(busyProxy());
    Velvora first({u"--headless"_s}, home.environment());
    QVERIFY(first.waitForLine(15000));
    Velvora second({u"--headless"_s}, home.environment());
    const Finished secondRun = second.finish(15000);
    QCOMPARE(secondRun.status, 0);
    QCOMPARE(secondRun.err, u"Velvora is already running\n"_s);
    QVERIFY(first.running());
    first.terminate();
    QCOMPARE(first.finish(15000).status, 0);
}

void AppProcessTest::terminationSavesTheHistory()
{
    SimHome home(busyProxy());
    Velvora velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForLine(15000));
    // Let a few polls credit the proxy's requests into today, then stop as a
    // session manager would: well before the five-second save would run.
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/ui"_s) > 2, 15000);
    velvora.terminate();
    const Finished run = velvora.finish(15000);
    QCOMPARE(run.status, 0);
    QFile file(home.config().historyFilePath());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(run.err));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QVERIFY(document.isObject());
    QVERIFY2(!document.object().isEmpty(), qPrintable(QString::fromUtf8(document.toJson())));
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

QTEST_GUILESS_MAIN(AppProcessTest)
#include "tst_appprocess.moc"
