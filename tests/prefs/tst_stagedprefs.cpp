// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "prefs/stagedprefs.h"
#include "support/manualclock.h"
#include "support/simhome.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <optional>

#include <sys/stat.h>

using OptionalText = std::optional<QString>;
// QTest::addColumn and QFETCH carry values inside QVariant, so the budget columns need
// std::optional<double> known as a meta-type. The macro specialises a Qt template and therefore
// stands at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// These texts are compared whole, so a change of wording, dash or punctuation in the dialog
// messages has to be made here too.
const QString ready = u"Ready: click Save to use these settings."_qs;
const QString noFile = u"Env file not found — the key can still come from the environment."_qs;
const QString noEntry = u"No LITELLM_API_KEY entry in that file (key may come from the environment)."_qs;
// The same reason is expected from refreshStatus(), apply() and testConnection(), so the three
// must judge a URL alike.
const QString notWeb = u"Base URL must be an http:// or https:// URL with a host"_qs;

// No generated traffic: the tests log the rows they want to see.
const SimOptions quiet{.requestsPerSecond = 0};

// Builds a finished request that falls inside the last hour asked for by the connection test: with
// now = 10000 it starts at 9880, streams from 9885 and ends at 9890, while the window opens at
// 6400.
SimRequest requestBefore(Instant now)
{
    SimRequest request;
    request.requestId = u"req-1"_qs;
    request.start = now - 120;
    request.end = now - 110;
    request.completionStart = now - 115;
    request.prompt = 100;
    request.completion = 20;
    request.spend = 0.01;
    request.model = u"gpt-4o"_qs;
    return request;
}

// Gives the text of a one-entry env file. The key is neither quoted nor escaped, so it must not
// contain a line break.
QByteArray keyLine(const QString &key)
{
    return "LITELLM_API_KEY=" + key.toUtf8() + "\n";
}

// A config in a throw-away home, with extra environment variables.
struct Setup
{
    // The extra variables are laid over those of the temporary home, so one with the same name
    // replaces the home's value.
    explicit Setup(const QHash<QString, QString> &variables = {})
    {
        QProcessEnvironment environment = home.environment();
        for (auto it = variables.begin(); it != variables.end(); ++it)
            environment.insert(it.key(), it.value());
        // Config is created in the body, not in the initialiser list, because it needs the
        // finished environment. That is why the member is a pointer.
        config = std::make_unique<Config>(home.settingsPath(), environment);
    }
    // Declared first and so destroyed last: the Config goes away before the directory that holds
    // its settings file.
    TempHome home;
    std::unique_ptr<Config> config;
    ManualClock clock;
};

} // namespace

// Qt Test runs the private slots in the order of declaration and calls a slot once per row of the
// _data slot with the same name. Each test builds its own home, config and StagedPrefs, so no
// settings pass from one test or row to the next. The tests with a network probe start it with
// testConnection() and then wait for testFinished, as the result arrives through the event loop.
class StagedPrefsTest : public QObject
{
    Q_OBJECT

private slots:
    void statusOfStagedValues_data();
    void statusOfStagedValues();
    void emptyEnvFieldChecksTheConfiguredFile();
    void stagedKey_data();
    void stagedKey();
    void applyStoresBothValues_data();
    void applyStoresBothValues();
    void applyDropsTheCachedKey();
    void applyWithInvalidURLStoresNothing();
    void applyWithAnUnusableSettingsFileSaysSo();
    void applyWithBudgets_data();
    void applyWithBudgets();
    void handEditedBudgets_data();
    void handEditedBudgets();
    void connectionTest_data();
    void connectionTest();
    void deadPortGivesTheTransportError();
    void requestShape();
    void olderProxyIsTestedOnTheOlderRoute();
    void testRefusedBeforeSending_data();
    void testRefusedBeforeSending();
    void secondClickWhileProbingIsIgnored();
    void fileWithoutKeyStillTestsWithEnvironmentKey();
};

// Whether Save is enabled depends on the URL alone. A missing file or key leaves it enabled, since
// the key may come from the environment, and shows up in the text instead.
void StagedPrefsTest::statusOfStagedValues_data()
{
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QByteArray>("envContents"); // null: no file
    QTest::addColumn<bool>("saveEnabled");
    QTest::addColumn<QString>("status");
    const QByteArray withKey = keyLine(u"sk-abc"_qs);
    const QByteArray withoutKey = "OTHER=1\n";
    const QString blank = u"Base URL contains whitespace or control characters"_qs;
    QTest::newRow("valid URL, key in file") << u"http://proxy:4000"_qs << withKey << true << ready;
    // An empty URL is valid for saving because it stands for the default; testConnection() is
    // stricter and refuses it.
    QTest::newRow("empty URL, key in file") << QString() << withKey << true << ready;
    QTest::newRow("valid URL, no key in file") << u"http://proxy:4000"_qs << withoutKey << true << noEntry;
    QTest::newRow("valid URL, no file") << u"http://proxy:4000"_qs << QByteArray() << true << noFile;
    QTest::newRow("bad URL, key in file: the reason alone") << u"proxy:4000"_qs << withKey << false << notWeb;
    // With two problems the URL's reason comes first, then one space, then the note about the
    // file. A file that has a key adds nothing to the reason, as the row above shows.
    QTest::newRow("bad URL, no key in file")
        << u"http://a b"_qs << withoutKey << false << blank + u' ' + noEntry;
    QTest::newRow("bad URL, no file") << u"ftp://proxy"_qs << QByteArray() << false << notWeb + u' ' + noFile;
}

void StagedPrefsTest::statusOfStagedValues()
{
    QFETCH(QString, baseURL);
    QFETCH(QByteArray, envContents);
    QFETCH(bool, saveEnabled);
    QFETCH(QString, status);
    Setup setup;
    // Null and empty differ here: a null array leaves the file out, while an empty one would
    // create a file without entries.
    if (!envContents.isNull())
        setup.home.writeFile(u"keys/.env"_qs, envContents);
    StagedPrefs prefs(*setup.config, setup.clock);
    const StagedStatus expected{saveEnabled, status};
    // The field text has leading blanks, a tilde and a line break. The file lies at keys/.env in
    // the home, so the rows with a file pass only if the field is trimmed and the tilde expanded
    // to that home.
    QCOMPARE(prefs.refreshStatus(baseURL, u"  ~/keys/.env\n"_qs), expected);
}

// An empty field falls back to whatever path is configured at that moment, so its meaning changes
// once apply() has stored the empty value.
void StagedPrefsTest::emptyEnvFieldChecksTheConfiguredFile()
{
    Setup setup;
    const QString custom = setup.home.writeFile(u"custom/.env"_qs, keyLine(u"sk-custom"_qs));
    setup.config->setEnvFile(custom);
    StagedPrefs prefs(*setup.config, setup.clock);

    // Until saved, a cleared field still means the custom file.
    QCOMPARE(prefs.stagedEnvPath(QString()), custom);
    QCOMPARE(prefs.refreshStatus(QString(), QString()).text, ready);
    // apply() returns the problem as text or nullopt on success, so the negation checks that
    // saving worked. From here on the custom path is gone and the default one counts, where this
    // home has no file.
    QVERIFY(!prefs.apply(QString(), QString()));
    QCOMPARE(prefs.stagedEnvPath(QString()), setup.home.path() + u"/.corvane/.env"_qs);
    QCOMPARE(prefs.refreshStatus(QString(), QString()).text, noFile);
}

// The rows walk down the order of lookup: staged file, configured file, LITELLM_API_KEY,
// OPENAI_API_KEY. Each drops the source that won before, so a change of order breaks at least one
// row.
void StagedPrefsTest::stagedKey_data()
{
    QTest::addColumn<QByteArray>("staged");     // null: the field is empty
    QTest::addColumn<QByteArray>("configured"); // null: no file at the configured path
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<OptionalText>("key");
    const QByteArray none;
    const QStringList noVariables;
    const QStringList bothVariables{u"LITELLM_API_KEY=sk-env"_qs, u"OPENAI_API_KEY=sk-openai"_qs};
    QTest::newRow("staged file first") << keyLine(u"sk-staged"_qs) << keyLine(u"sk-conf"_qs) << bothVariables
                                       << OptionalText(u"sk-staged"_qs);
    // A staged file that exists but has no key must not end the search.
    QTest::newRow("staged file without key: configured file")
        << QByteArray("X=1\n") << keyLine(u"sk-conf"_qs) << bothVariables << OptionalText(u"sk-conf"_qs);
    QTest::newRow("empty field: configured file")
        << none << keyLine(u"sk-conf"_qs) << noVariables << OptionalText(u"sk-conf"_qs);
    QTest::newRow("no file: LITELLM_API_KEY") << none << none << bothVariables << OptionalText(u"sk-env"_qs);
    QTest::newRow("then OPENAI_API_KEY")
        << none << none << QStringList{u"OPENAI_API_KEY=sk-openai"_qs} << OptionalText(u"sk-openai"_qs);
    QTest::newRow("nowhere") << QByteArray("X=1\n") << none << noVariables << OptionalText();
}

void StagedPrefsTest::stagedKey()
{
    QFETCH(QByteArray, staged);
    QFETCH(QByteArray, configured);
    QFETCH(QStringList, environment);
    QFETCH(OptionalText, key);
    QHash<QString, QString> variables;
    // The first section is the name and the second is everything after the first equals sign, so
    // "A=b=c" would give the name A and the value "b=c".
    for (const QString &assignment : environment)
        variables.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    Setup setup(variables);
    // Without a configured file the setting stays untouched, so the lookup meets the default path
    // of a fresh home and moves on to the environment.
    if (!configured.isNull())
        setup.config->setEnvFile(setup.home.writeFile(u"configured.env"_qs, configured));
    QString field;
    if (!staged.isNull())
        field = setup.home.writeFile(u"staged.env"_qs, staged);
    StagedPrefs prefs(*setup.config, setup.clock);
    QCOMPARE(prefs.stagedKey(field), key);
}

// The stored columns hold what is written to the settings, the last two what Config makes of it.
// The tilde is stored as typed and expanded on reading: "~/k/.env" is kept, and envFile() gives
// the home path plus "/k/.env".
void StagedPrefsTest::applyStoresBothValues_data()
{
    QTest::addColumn<QString>("baseURLField");
    QTest::addColumn<QString>("envFileField");
    QTest::addColumn<QString>("storedBaseURL");
    QTest::addColumn<QString>("storedEnvFile");
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("envFileInHome");
    QTest::newRow("trimmed, without trailing slashes")
        << u"  https://gw.example/litellm///\n"_qs << u" ~/k/.env \n"_qs << u"https://gw.example/litellm"_qs
        << u"~/k/.env"_qs << u"https://gw.example/litellm"_qs << u"/k/.env"_qs;
    // Empty fields are stored as empty strings, which differ from nullopt, the result for a value
    // that was never stored. The defaults appear on reading and are not written.
    QTest::newRow("empty fields mean the defaults") << u" "_qs << QString() << QString() << QString()
                                                    << u"http://localhost:4000"_qs << u"/.corvane/.env"_qs;
}

void StagedPrefsTest::applyStoresBothValues()
{
    QFETCH(QString, baseURLField);
    QFETCH(QString, envFileField);
    QFETCH(QString, storedBaseURL);
    QFETCH(QString, storedEnvFile);
    QFETCH(QString, baseURL);
    QFETCH(QString, envFileInHome);
    Setup setup;
    // Old values are set first so that the row with empty fields shows them being replaced, not
    // just absent.
    setup.config->setBaseURL(u"http://old.example:4000"_qs);
    setup.config->setEnvFile(u"/old/.env"_qs);
    StagedPrefs prefs(*setup.config, setup.clock);
    int applied = 0;
    prefs.onApply = [&] { ++applied; };

    QCOMPARE(prefs.apply(baseURLField, envFileField), OptionalText());
    // One apply() gives one callback, although two values were stored.
    QCOMPARE(applied, 1);
    QCOMPARE(setup.config->storedBaseURL(), OptionalText(storedBaseURL));
    QCOMPARE(setup.config->storedEnvFile(), OptionalText(storedEnvFile));
    QCOMPARE(setup.config->baseURL(), OptionalText(baseURL));
    QCOMPARE(setup.config->envFile(), setup.home.path() + envFileInHome);
}

// Reads a key from one file, applies another file and expects the second key, with the files made
// alike in everything but their content and path.
void StagedPrefsTest::applyDropsTheCachedKey()
{
    Setup setup;
    // Same size and time stamp: only the dropped cache makes the new file's key count.
    const QString before = setup.home.writeFile(u"a.env"_qs, keyLine(u"sk-aaaa"_qs));
    // Both keys have seven characters, so each file is 16 + 7 + 1 = 24 bytes long.
    const QString after = setup.home.writeFile(u"b.env"_qs, keyLine(u"sk-bbbb"_qs));
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    for (const QString &path : {before, after}) {
        QFile file(path);
        // The file must be open for its time to be set. ReadWrite keeps the content, whereas
        // WriteOnly alone would truncate it and lose the key.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    setup.config->setEnvFile(before);
    // This read fills the cache and so has to come before apply(); without it there would be no
    // old key to drop.
    QCOMPARE(setup.config->apiKey(), OptionalText(u"sk-aaaa"_qs));

    StagedPrefs prefs(*setup.config, setup.clock);
    QVERIFY(!prefs.apply(QString(), after));
    QCOMPARE(setup.config->apiKey(), OptionalText(u"sk-bbbb"_qs));
}

// The two fields are saved together or not at all: the env path here is acceptable, yet it must
// not be stored when the URL is refused.
void StagedPrefsTest::applyWithInvalidURLStoresNothing()
{
    Setup setup;
    setup.config->setBaseURL(u"http://saved.example"_qs);
    StagedPrefs prefs(*setup.config, setup.clock);
    bool applied = false;
    prefs.onApply = [&] { applied = true; };
    QCOMPARE(prefs.apply(u"saved.example:4000"_qs, u"/new/.env"_qs), OptionalText(notWeb));
    QVERIFY(!applied);
    QCOMPARE(setup.config->storedBaseURL(), OptionalText(u"http://saved.example"_qs));
    QCOMPARE(setup.config->storedEnvFile(), OptionalText());
}

// Saving would keep nothing (the file is neither read nor written): Save
// says why instead of seeming to work.
void StagedPrefsTest::applyWithAnUnusableSettingsFileSaysSo()
{
    Setup setup;
    // mkfifo() does not create parent directories, so the one for the settings file is made first.
    QVERIFY(QDir().mkpath(QFileInfo(setup.home.settingsPath()).absolutePath()));
    // A FIFO exists but is not a regular file, and a plain blocking open for reading would wait
    // for a writer. It is created after Setup has built the Config, so the problem has to be
    // noticed later than construction.
    QCOMPARE(::mkfifo(QFile::encodeName(setup.home.settingsPath()).constData(), 0600), 0);
    StagedPrefs prefs(*setup.config, setup.clock);
    bool applied = false;
    prefs.onApply = [&] { applied = true; };
    const OptionalText problem = setup.config->settingsProblem();
    // Needed before the comparisons below: if no problem were reported, nullopt would equal
    // nullopt and a successful apply() would pass.
    QVERIFY(problem);
    QCOMPARE(prefs.apply(u"http://proxy.example:4000"_qs, QString()), problem);
    // The form with budgets must report the same problem as the one without; the callback check
    // below covers both calls.
    QCOMPARE(prefs.apply(u"http://proxy.example:4000"_qs, QString(), u"60"_qs, QString()), problem);
    QVERIFY(!applied);
    QCOMPARE(setup.config->storedBaseURL(), OptionalText());
    QVERIFY(!QFileInfo(setup.home.settingsPath()).isFile()); // still the FIFO
}

void StagedPrefsTest::connectionTest_data()
{
    QTest::addColumn<bool>("withRow");
    QTest::addColumn<int>("failStatus"); // 0: none
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<bool>("wrongKey");
    QTest::addColumn<QString>("result");
    // The message shows a masked key, never the real one; the status number is filled in by the
    // row that uses it.
    const QString rejected = u"Auth rejected (HTTP %1) — the key was not accepted (sk-***)"_qs;
    QTest::newRow("200 with a row")
        << true << 0 << QString() << false
        << u"Connected: the proxy answered with 1 request log from the last hour."_qs;
    QTest::newRow("200 without rows")
        << false << 0 << QString() << false
        << u"Connected: the proxy answered, with no request logged in the last hour."_qs;
    QTest::newRow("401: key refused") << true << 0 << QString() << true << rejected.arg(401);
    // The simulator's key whose role may not read the spend logs.
    QTest::newRow("403: key accepted, role not enough")
        << true << 403 << QString() << false
        << u"Key accepted, but its role (internal_user) may not read the spend logs (HTTP 401) — use a proxy "
           u"admin key (role proxy_admin) or the master key."_qs;
    // The wrong path is appended to the proxy's real address, so the server is reached and
    // answers, unlike a dead port.
    QTest::newRow("404: base URL with a wrong path")
        << true << 0 << u"/nope"_qs << false << u"Endpoint not found (HTTP 404) — check the base URL."_qs;
    QTest::newRow("500") << true << 500 << QString() << false << u"Test failed: HTTP 500"_qs;
}

void StagedPrefsTest::connectionTest()
{
    QFETCH(bool, withRow);
    QFETCH(int, failStatus);
    QFETCH(QString, basePath);
    QFETCH(bool, wrongKey);
    QFETCH(QString, result);
    ManualClock clock;
    // The simulator and StagedPrefs share this clock, so the logged row and the hour asked for are
    // measured from the same moment.
    SimHome home(quiet, &clock);
    Simulator &proxy = home.simulator();
    if (withRow)
        proxy.addRequest(requestBefore(clock.now()));
    // requestShape() shows the probe asking /spend/logs/v2 on this release, so the failure rows
    // rely on a fault set under the ui path reaching that route as well.
    if (failStatus)
        proxy.failWith(u"/spend/logs/ui"_qs, failStatus);
    const QString wrongSecret = u"sk-wrong-secret-7d1e"_qs;
    // For the other rows the field stays empty and the key comes from the simulated home's own
    // configuration.
    const QString staged = wrongKey ? home.writeFile(u"wrong.env"_qs, keyLine(wrongSecret)) : QString();
    // Kept for the last check: testing staged values must not save them.
    const OptionalText savedBefore = home.config().storedBaseURL();
    StagedPrefs prefs(home.config(), clock);
    QSignalSpy finished(&prefs, &StagedPrefs::testFinished);

    // The return value is the interim status, given at once and naming the host without its port.
    // The outcome follows in testFinished.
    QCOMPARE(prefs.testConnection(proxy.baseURL() + basePath, staged),
             OptionalText(u"Testing 127.0.0.1…"_qs));
    QVERIFY(prefs.probing());
    // Runs the event loop until the signal arrives or the macro's timeout passes; a plain QCOMPARE
    // would fail, as the reply cannot have been handled yet.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toString(), result);
    // Only a proxy that answered and took the key counts as connected (the dialog shows the rest as errors).
    QCOMPARE(finished.first().at(1).toBool(), failStatus == 0 && !wrongKey && basePath.isEmpty());
    // The expected text was just found equal to the reported one, so searching it also proves that
    // neither key leaks into the message.
    QVERIFY(!result.contains(wrongSecret) && !result.contains(proxy.key()));
    QVERIFY(!prefs.probing());
    QCOMPARE(home.config().storedBaseURL(), savedBefore);
}

// Covers the case where no HTTP answer arrives at all, so the message must carry the transport
// error and not a status code.
void StagedPrefsTest::deadPortGivesTheTransportError()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    // Listening and closing again yields a port number that was free a moment ago, so connecting
    // to it is refused.
    closed.close();
    // A key has to be present, or the test would stop before opening a connection.
    Setup setup({{u"LITELLM_API_KEY"_qs, u"sk-x"_qs}});
    StagedPrefs prefs(*setup.config, setup.clock);
    QSignalSpy finished(&prefs, &StagedPrefs::testFinished);

    // A refusal returns text as well, so this line alone does not prove that a probe began; the
    // signal below does.
    QVERIFY(prefs.testConnection(u"http://127.0.0.1:%1"_qs.arg(port), QString()));
    QTRY_COMPARE(finished.size(), 1);
    const QString result = finished.first().first().toString();
    QVERIFY2(result.startsWith(u"Test failed: "_qs) && !result.startsWith(u"Test failed: HTTP"_qs),
             qPrintable(result));
    QVERIFY2(result.contains(u"refused"_qs, Qt::CaseInsensitive), qPrintable(result));
}

// Pins down the request itself: one call, its route, the query items in order and the
// authorization header.
void StagedPrefsTest::requestShape()
{
    ManualClock clock(1'765'000'000.0); // 2025-12-06 05:46:40 UTC
    SimHome home(quiet, &clock);
    Simulator &proxy = home.simulator();
    StagedPrefs prefs(home.config(), clock);
    QSignalSpy finished(&prefs, &StagedPrefs::testFinished);

    // The extra slashes must be dropped before the route is added, or the logged path would not
    // start with a single slash.
    QVERIFY(prefs.testConnection(proxy.baseURL() + u"///"_qs, QString()));
    QTRY_COMPARE(finished.size(), 1);
    // The proxy refuses any other date spelling, so an answer of 200 confirms the query.
    QCOMPARE(finished.first().first().toString(),
             u"Connected: the proxy answered, with no request logged in the last hour."_qs);
    const QList<LoggedHttpRequest> log = proxy.requestLog();
    // Checked before first() is used, which must not be called on an empty list.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().path, QByteArray("/spend/logs/v2"));
    // The window is the hour up to the clock's time, 3600 seconds back from 05:46:40 to 04:46:40,
    // in UTC. The list is compared in order, so moving a parameter fails the test too.
    const QList<std::pair<QString, QString>> items{{u"start_date"_qs, u"2025-12-06 04:46:40"_qs},
                                                   {u"end_date"_qs, u"2025-12-06 05:46:40"_qs},
                                                   {u"page"_qs, u"1"_qs},
                                                   {u"page_size"_qs, u"1"_qs},
                                                   {u"exclude_internal_health_checks"_qs, u"true"_qs}};
    // Decoding fully makes the comparison independent of how the space and colons in the dates
    // were escaped.
    QCOMPARE(log.first().query.queryItems(QUrl::FullyDecoded), items);
    QCOMPARE(log.first().headers.value("authorization"), "Bearer " + proxy.key().toUtf8());
}

// A proxy of mid-2025 has no /spend/logs/v2: the test asks the older route,
// and goes there straight away the next time.
void StagedPrefsTest::olderProxyIsTestedOnTheOlderRoute()
{
    ManualClock clock;
    SimOptions options = quiet;
    options.release = SimOptions::Release::mid2025;
    SimHome home(options, &clock);
    Simulator &proxy = home.simulator();
    proxy.addRequest(requestBefore(clock.now()));
    StagedPrefs prefs(home.config(), clock);
    QSignalSpy finished(&prefs, &StagedPrefs::testFinished);
    // Both rounds use the same StagedPrefs, since the second one checks what was learned in the
    // first. The spy keeps counting, hence the comparison with the round number and the use of
    // last().
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(prefs.testConnection(proxy.baseURL(), QString()));
        QTRY_COMPARE(finished.size(), round);
        QCOMPARE(finished.last().first().toString(),
                 u"Connected: the proxy answered with 1 request log from the last hour."_qs);
    }
    // Round one asks v2 and then the older route, round two the older route alone: one hit on v2
    // and two on the other.
    QCOMPARE(proxy.hitCount(u"/spend/logs/v2"_qs), 1);
    QCOMPARE(proxy.hitCount(u"/spend/logs/ui"_qs), 2);
}

void StagedPrefsTest::testRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("status");
    // Saving an empty URL means the default, but a test must name its target.
    QTest::newRow("empty URL: no fallback to the default")
        << u"  "_qs << true << u"Fix the base URL before testing."_qs;
    QTest::newRow("invalid URL") << u"localhost:4000"_qs << true << notWeb;
    // PROXY stands for the simulator's address, which is not known until it listens; the test
    // replaces it.
    QTest::newRow("no key anywhere")
        << u"PROXY"_qs << false << u"No LITELLM_API_KEY found (file or environment) — nothing to test."_qs;
}

// A refusal comes back directly as the return value. No probe starts, so nothing may reach the
// simulator.
void StagedPrefsTest::testRefusedBeforeSending()
{
    QFETCH(QString, baseURL);
    QFETCH(bool, withKey);
    QFETCH(QString, status);
    Simulator proxy(quiet);
    QVERIFY(proxy.listen());
    if (baseURL == u"PROXY")
        baseURL = proxy.baseURL();
    // The key is handed over through the environment alone, so leaving it out gives the row in
    // which no source has one.
    Setup setup(withKey ? QHash<QString, QString>{{u"LITELLM_API_KEY"_qs, proxy.key()}}
                        : QHash<QString, QString>{});
    StagedPrefs prefs(*setup.config, setup.clock);
    QCOMPARE(prefs.testConnection(baseURL, QString()), OptionalText(status));
    QVERIFY(!prefs.probing());
    QTest::qWait(50); // nothing may arrive late
    QVERIFY(proxy.requestLog().isEmpty());
}

void StagedPrefsTest::secondClickWhileProbingIsIgnored()
{
    ManualClock clock;
    SimHome home(quiet, &clock);
    Simulator &proxy = home.simulator();
    // Holds the answer back for 0.3 seconds, so the first probe is still running when the second
    // call is made.
    proxy.setDelay(u"/spend/logs/ui"_qs, 0.3);
    StagedPrefs prefs(home.config(), clock);
    QSignalSpy finished(&prefs, &StagedPrefs::testFinished);

    QVERIFY(prefs.testConnection(proxy.baseURL(), QString()));
    // nullopt means there is no new status to show, which differs from a refusal with its reason.
    QCOMPARE(prefs.testConnection(proxy.baseURL(), QString()), OptionalText());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(proxy.hitCount(u"/spend/logs/v2"_qs), 1);
}

// The status and the test look at different things: the status reports on the chosen file, while
// the test uses the key found by the whole lookup, environment included.
void StagedPrefsTest::fileWithoutKeyStillTestsWithEnvironmentKey()
{
    Simulator proxy(quiet);
    QVERIFY(proxy.listen());
    Setup setup({{u"LITELLM_API_KEY"_qs, proxy.key()}});
    const QString envFile = setup.home.writeFile(u"nokey.env"_qs, "OTHER=1\n");
    StagedPrefs prefs(*setup.config, setup.clock);
    QSignalSpy finished(&prefs, &StagedPrefs::testFinished);

    QCOMPARE(prefs.refreshStatus(proxy.baseURL(), envFile).text, noEntry);
    QVERIFY(prefs.testConnection(proxy.baseURL(), envFile));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toString(),
             u"Connected: the proxy answered, with no request logged in the last hour."_qs);
}

// An accepted budget may be a whole number or have cents; empty and 0 both mean no budget, stored
// as nullopt. One refused value keeps all the old ones.
void StagedPrefsTest::applyWithBudgets_data()
{
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QString>("monthly");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<std::optional<double>>("dailyBudget");
    QTest::addColumn<std::optional<double>>("monthlyBudget");
    const std::optional<double> kept = 5.0; // what was saved before
    QTest::newRow("both set") << QString() << u"60"_qs << u"1250.75"_qs << true << std::optional(60.0)
                              << std::optional(1250.75);
    QTest::newRow("empty and 0 remove them")
        << QString() << QString() << u"0"_qs << true << std::optional<double>() << std::optional<double>();
    // 1250.75 is taken above but 1.999 is refused, and then neither the valid daily 60 nor the
    // valid new URL may be stored.
    QTest::newRow("a wrong budget stores nothing")
        << u"http://new:4000"_qs << u"60"_qs << u"1.999"_qs << false << kept << kept;
    QTest::newRow("a wrong base URL stores no budget")
        << u"ftp://new"_qs << u"60"_qs << u"70"_qs << false << kept << kept;
}

void StagedPrefsTest::applyWithBudgets()
{
    QFETCH(QString, baseURL);
    QFETCH(QString, daily);
    QFETCH(QString, monthly);
    QFETCH(bool, stored);
    QFETCH(std::optional<double>, dailyBudget);
    QFETCH(std::optional<double>, monthlyBudget);
    Setup setup;
    // Each setting starts with a value different from those in the rows, so both an unwanted write
    // and a missing one show.
    setup.config->setBaseURL(u"http://old:4000"_qs);
    setup.config->setDailyBudget(5);
    setup.config->setMonthlyBudget(5);
    StagedPrefs prefs(*setup.config, setup.clock);
    int applied = 0;
    prefs.onApply = [&] { ++applied; };
    const std::optional<QString> problem = prefs.apply(baseURL, QString(), daily, monthly);
    // No problem returned must go together with stored values and exactly one callback, and a
    // problem with neither.
    QCOMPARE(!problem.has_value(), stored);
    QCOMPARE(applied, stored ? 1 : 0);
    QCOMPARE(setup.config->dailyBudget(), dailyBudget);
    QCOMPARE(setup.config->monthlyBudget(), monthlyBudget);
    QCOMPARE(setup.config->storedBaseURL(), stored ? baseURL : u"http://old:4000"_qs);
}

// Each row gives the text in the settings file, the budget that counts and the text for the dialog
// field. The last two may differ: an unusable entry counts as no budget but stays visible.
void StagedPrefsTest::handEditedBudgets_data()
{
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<std::optional<double>>("budget");
    QTest::addColumn<QString>("field");
    QTest::newRow("whole dollars") << u"60"_qs << std::optional(60.0) << u"60"_qs;
    // Cents are filled up to two digits, 12.5 becoming 12.50, while a whole amount such as 60 gets
    // no decimals.
    QTest::newRow("cents") << u"12.5"_qs << std::optional(12.5) << u"12.50"_qs;
    QTest::newRow("zero: none") << u"0"_qs << std::optional<double>() << QString();
    // Shown as stored, so the dialog refuses it rather than saving it away.
    QTest::newRow("not a number: none, shown") << u"lots"_qs << std::optional<double>() << u"lots"_qs;
    QTest::newRow("negative: none, shown") << u"-60"_qs << std::optional<double>() << u"-60"_qs;
}

void StagedPrefsTest::handEditedBudgets()
{
    QFETCH(QString, inFile);
    QFETCH(std::optional<double>, budget);
    QFETCH(QString, field);
    Setup setup;
    {
        // The inner block matters: the QSettings destructor writes pending changes to disk, so the
        // file is complete before Config is asked for the budgets.
        QSettings settings(setup.home.settingsPath(), QSettings::IniFormat);
        settings.setValue(u"dailyBudget"_qs, inFile);
        settings.setValue(u"monthlyBudget"_qs, inFile);
    }
    StagedPrefs prefs(*setup.config, setup.clock);
    QCOMPARE(setup.config->dailyBudget(), budget);
    QCOMPARE(setup.config->monthlyBudget(), budget);
    QCOMPARE(prefs.savedDailyBudget(), field);
    QCOMPARE(prefs.savedMonthlyBudget(), field);
}

// Supplies a main() with a QCoreApplication, which is enough for the event loop, network and
// signals without a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(StagedPrefsTest)
#include "tst_stagedprefs.moc"
