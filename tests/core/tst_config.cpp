// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "core/envfile.h"
#include "support/nonregularfiles.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <optional>

#include <sys/stat.h>

using OptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(std::optional<double>)

class ConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void baseURL_data();
    void baseURL();
    void validateBaseURL_data();
    void validateBaseURL();
    void envValue_data();
    void envValue();
    void unusableEnvFilesGiveNoKey_data();
    void unusableEnvFilesGiveNoKey();
    void envFileReadableByOthers_data();
    void envFileReadableByOthers();
    void envFilePath_data();
    void envFilePath();
    void missingKeySaysWhereAndWhat_data();
    void missingKeySaysWhereAndWhat();
    void unconfigured_data();
    void unconfigured();
    void apiKeyFollowsFileChanges();
    void apiKeyFallsBackToEnvironment();
    void invalidationFromAnotherThreadIsDeferred();
    void sourceLabel_data();
    void sourceLabel();
    void pageCap_data();
    void pageCap();
    void unreadableBudgets_data();
    void unreadableBudgets();
    void userSettings();
    void settingsFileThatCannotBeRead_data();
    void settingsFileThatCannotBeRead();
    void settingsFileTurnsIntoAFifo();

private:
    void store(const TempHome &home, const char *key, const QVariant &value)
    {
        QSettings settings(home.settingsPath(), QSettings::IniFormat);
        settings.setValue(QLatin1StringView(key), value);
    }
};

// The one rule for where requests go: the default only for an absent or
// empty setting, never in place of a value that cannot be used.
void ConfigTest::baseURL_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<OptionalText>("url");
    QTest::addColumn<OptionalText>("error");
    const OptionalText fallback(u"http://localhost:4000"_qs);
    const auto invalid = [](const QString &shown) {
        return OptionalText(u"Invalid base URL \""_qs + shown +
                            u"\": it must be an http:// or https:// URL with a host; no request is sent "
                            u"until it is fixed"_qs);
    };
    QTest::newRow("absent") << QVariant() << fallback << OptionalText();
    QTest::newRow("empty, as Preferences stores the default")
        << QVariant(QString()) << fallback << OptionalText();
    QTest::newRow("only blanks") << QVariant(u"  \n"_qs) << fallback << OptionalText();
    QTest::newRow("blanks, upper-case scheme, trailing slashes")
        << QVariant(u"  HTTPS://proxy.example:4000///  "_qs) << OptionalText(u"HTTPS://proxy.example:4000"_qs)
        << OptionalText();
    QTest::newRow("path kept") << QVariant(u"http://gw.example/litellm/"_qs)
                               << OptionalText(u"http://gw.example/litellm"_qs) << OptionalText();
    QTest::newRow("ftp scheme") << QVariant(u" ftp://files.example "_qs) << OptionalText()
                                << invalid(u"ftp://files.example"_qs);
    QTest::newRow("file scheme") << QVariant(u"file:///etc/passwd"_qs) << OptionalText()
                                 << invalid(u"file:///etc/passwd"_qs);
    QTest::newRow("misspelt scheme") << QVariant(u"htp://proxy.corp:4000"_qs) << OptionalText()
                                     << invalid(u"htp://proxy.corp:4000"_qs);
    QTest::newRow("colon missing") << QVariant(u"https//127.0.0.1:4002"_qs) << OptionalText()
                                   << invalid(u"https//127.0.0.1:4002"_qs);
    QTest::newRow("no scheme") << QVariant(u"localhost:4000"_qs) << OptionalText()
                               << invalid(u"localhost:4000"_qs);
    QTest::newRow("no host") << QVariant(u"http://"_qs) << OptionalText() << invalid(u"http://"_qs);
    QTest::newRow("blank inside") << QVariant(u"http://proxy example"_qs) << OptionalText()
                                  << invalid(u"http://proxy example"_qs);
    QTest::newRow("credentials left out of the message")
        << QVariant(u"htp://alice:s3cr/et@proxy.corp:4000/v1"_qs) << OptionalText()
        << invalid(u"htp://proxy.corp:4000/v1"_qs);
    QTest::newRow("a password with a question mark") << QVariant(u"htp://alice:s3?cr#et@proxy.corp"_qs)
                                                     << OptionalText() << invalid(u"htp://proxy.corp"_qs);
    QTest::newRow("credentials without a scheme")
        << QVariant(u"alice:s3cret@proxy.corp"_qs) << OptionalText() << invalid(u"proxy.corp"_qs);
    QTest::newRow("an escape sequence is not shown")
        << QVariant(u"ftp://a\x1b[2Jb"_qs) << OptionalText() << invalid(u"ftp://a[2Jb"_qs);
}

void ConfigTest::baseURL()
{
    QFETCH(QVariant, stored);
    QFETCH(OptionalText, url);
    QFETCH(OptionalText, error);
    TempHome home;
    if (stored.isValid())
        store(home, "baseURL", stored);
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.baseURL(), url);
    QCOMPARE(config.baseURLError(), error);
}

void ConfigTest::validateBaseURL_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<OptionalText>("url");
    QTest::addColumn<OptionalText>("reason");
    const OptionalText spaces(u"Base URL contains whitespace or control characters"_qs);
    const OptionalText notWeb(u"Base URL must be an http:// or https:// URL with a host"_qs);
    QTest::newRow("empty means default") << u"  "_qs << OptionalText(QString()) << OptionalText();
    QTest::newRow("valid, slashes removed")
        << u" https://proxy.example:4000// "_qs << OptionalText(u"https://proxy.example:4000"_qs)
        << OptionalText();
    QTest::newRow("blank inside") << u"http://proxy example"_qs << OptionalText() << spaces;
    QTest::newRow("tab inside") << u"http://proxy\t.example"_qs << OptionalText() << spaces;
    QTest::newRow("control character") << u"http://proxy\x7f.example"_qs << OptionalText() << spaces;
    QTest::newRow("host and port without scheme") << u"proxy.example:4000"_qs << OptionalText() << notWeb;
    QTest::newRow("ftp") << u"ftp://proxy.example"_qs << OptionalText() << notWeb;
}

void ConfigTest::validateBaseURL()
{
    QFETCH(QString, raw);
    QFETCH(OptionalText, url);
    QFETCH(OptionalText, reason);
    const Config::BaseURLCheck check = Config::validateBaseURL(raw);
    QCOMPARE(check.url, url);
    QCOMPARE(check.reason, reason);
}

void ConfigTest::envValue_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<OptionalText>("value");
    QTest::newRow("plain") << QByteArray("LITELLM_API_KEY=sk-1\n") << OptionalText(u"sk-1"_qs);
    QTest::newRow("export, double quotes, comment")
        << QByteArray("export LITELLM_API_KEY=\"sk-q 1\" # team key\n") << OptionalText(u"sk-q 1"_qs);
    QTest::newRow("export with a tab")
        << QByteArray("export\tLITELLM_API_KEY = sk-2\n") << OptionalText(u"sk-2"_qs);
    QTest::newRow("hash inside the value")
        << QByteArray("LITELLM_API_KEY=sk#3\n") << OptionalText(u"sk#3"_qs);
    QTest::newRow("comment after a blank")
        << QByteArray("LITELLM_API_KEY=sk-4 # old\n") << OptionalText(u"sk-4"_qs);
    QTest::newRow("single quote never closed")
        << QByteArray("LITELLM_API_KEY='sk-5 # x\n") << OptionalText(u"sk-5 # x"_qs);
    QTest::newRow("single quotes") << QByteArray("LITELLM_API_KEY='sk-6'trailing\n")
                                   << OptionalText(u"sk-6"_qs);
    QTest::newRow("empty value stops the search")
        << QByteArray("LITELLM_API_KEY=\nLITELLM_API_KEY=sk-late\n") << OptionalText();
    QTest::newRow("first of two wins")
        << QByteArray("LITELLM_API_KEY=a\nLITELLM_API_KEY=b\n") << OptionalText(u"a"_qs);
    QTest::newRow("other names, comments, blank lines")
        << QByteArray("# LITELLM_API_KEY=commented\n\nOPENAI_API_KEY=x\nNOEQUALS\n  LITELLM_API_KEY=sk-7\n")
        << OptionalText(u"sk-7"_qs);
    QTest::newRow("name is case-sensitive") << QByteArray("litellm_api_key=x\n") << OptionalText();
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFLITELLM_API_KEY=sk-8\n")
                                     << OptionalText(u"sk-8"_qs);
    QTest::newRow("CR LF line ends") << QByteArray("A=1\r\nLITELLM_API_KEY=sk-9\r\nB=2\r\n")
                                     << OptionalText(u"sk-9"_qs);
    QTest::newRow("CR LF, quoted") << QByteArray("LITELLM_API_KEY=\"sk-10\"\r\n")
                                   << OptionalText(u"sk-10"_qs);
    QTest::newRow("no line feed at the end")
        << QByteArray("LITELLM_API_KEY=sk-11") << OptionalText(u"sk-11"_qs);
    QTest::newRow("no-break space trimmed")
        << QByteArray("LITELLM_API_KEY=\xC2\xA0sk-12\xC2\xA0\n") << OptionalText(u"sk-12"_qs);
    QTest::newRow("not UTF-8") << QByteArray("LITELLM_API_KEY=sk-\xff\xfe\n") << OptionalText();
    QTest::newRow("empty file") << QByteArray() << OptionalText();
}

void ConfigTest::envValue()
{
    QFETCH(QByteArray, contents);
    QFETCH(OptionalText, value);
    QCOMPARE(::envValue(contents, u"LITELLM_API_KEY"), value);
}

void ConfigTest::unusableEnvFilesGiveNoKey_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("create");
    QTest::newRow("missing") << QByteArray() << false;
    QByteArray huge("LITELLM_API_KEY=sk-big\n");
    huge.append(QByteArray(8'000'001 - huge.size(), '#'));
    QTest::newRow("over 8,000,000 bytes") << huge << true;
    QTest::newRow("invalid UTF-8") << QByteArray("LITELLM_API_KEY=\xc3\x28\n") << true;
    // Opening a FIFO for reading waits for a writer: it must not be waited on.
    QTest::newRow("a FIFO") << QByteArray("fifo") << false;
    QTest::newRow("a folder") << QByteArray("folder") << false;
}

void ConfigTest::unusableEnvFilesGiveNoKey()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, create);
    TempHome home;
    QString path = create ? home.writeFile(u"keys.env"_qs, contents) : home.path() + u"/absent.env"_qs;
    if (contents == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (contents == "folder")
        QVERIFY(QDir().mkpath(path));
    QCOMPARE(Config::keyFromFile(path), OptionalText());
    QVERIFY(!Config::envFileHasAPIKey(path));
}

void ConfigTest::envFileReadableByOthers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("owner only") << 0600 << false;
    QTest::newRow("group may read") << 0640 << true;
    QTest::newRow("anyone may read") << 0644 << true;
}

void ConfigTest::envFileReadableByOthers()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    TempHome home;
    const QString path = home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-aaaa\n");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.envFileReadableByOthers(), warned);
}

void ConfigTest::envFilePath_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("relativeToHome"); // a leading "/" marks a path below the home folder
    QTest::addColumn<QString>("absolute");
    QTest::newRow("absent") << QVariant() << u"/.corvane/.env"_qs << QString();
    QTest::newRow("empty") << QVariant(QString()) << u"/.corvane/.env"_qs << QString();
    QTest::newRow("tilde") << QVariant(u"~/team/.env"_qs) << u"/team/.env"_qs << QString();
    QTest::newRow("absolute, untrimmed")
        << QVariant(u"/etc/velvora.env "_qs) << QString() << u"/etc/velvora.env "_qs;
}

void ConfigTest::envFilePath()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, relativeToHome);
    QFETCH(QString, absolute);
    TempHome home;
    if (stored.isValid())
        store(home, "envFile", stored);
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.envFile(), absolute.isEmpty() ? home.path() + relativeToHome : absolute);
}

void ConfigTest::missingKeySaysWhereAndWhat_data()
{
    QTest::addColumn<QString>("stored");  // the envFile setting; empty for none
    QTest::addColumn<QByteArray>("file"); // what the key file holds; empty for no file
    QTest::addColumn<QString>("expected");
    const QString choose = u", or choose another key file in Preferences"_qs;
    QTest::newRow("default, no file")
        << QString() << QByteArray()
        << u"No LITELLM_API_KEY in ~/.corvane/.env (the default key file) — there is no such file: create it "
           "with the line LITELLM_API_KEY=<your proxy key>"_qs +
               choose;
    QTest::newRow("default, another key in it")
        << QString() << QByteArray("OPENAI_BASE=x\n")
        << u"No LITELLM_API_KEY in ~/.corvane/.env (the default key file) — add the line "
           "LITELLM_API_KEY=<your proxy key> to it"_qs +
               choose;
    QTest::newRow("outside the home folder")
        << u"/etc/velvora.env"_qs << QByteArray()
        << u"No LITELLM_API_KEY in /etc/velvora.env — there is no such file: create it with the line "
           "LITELLM_API_KEY=<your proxy key>"_qs +
               choose;
    QTest::newRow("a chosen file that is not there")
        << u"~/team/.env"_qs << QByteArray()
        << u"No LITELLM_API_KEY in ~/team/.env — there is no such file: create it with the line "
           "LITELLM_API_KEY=<your proxy key>"_qs +
               choose;
}

void ConfigTest::missingKeySaysWhereAndWhat()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    TempHome home;
    if (!stored.isEmpty())
        store(home, "envFile", stored);
    if (!file.isEmpty())
        home.writeFile(u".corvane/.env"_qs, file);
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.missingKeyText(), expected);
}

void ConfigTest::unconfigured_data()
{
    QTest::addColumn<QString>("setting"); // a setting stored with a value; empty for none
    QTest::addColumn<QByteArray>("envFile");
    QTest::addColumn<QString>("variable"); // a key in the environment; empty for none
    QTest::addColumn<bool>("unconfigured");
    QTest::newRow("nothing anywhere") << QString() << QByteArray() << QString() << true;
    QTest::newRow("a key file without the key") << QString() << QByteArray("X=1\n") << QString() << true;
    QTest::newRow("a proxy address") << u"baseURL"_qs << QByteArray() << QString() << false;
    QTest::newRow("a key file chosen") << u"envFile"_qs << QByteArray() << QString() << false;
    QTest::newRow("the key in the default file")
        << QString() << QByteArray("LITELLM_API_KEY=sk-aaaa\n") << QString() << false;
    QTest::newRow("the key in the environment")
        << QString() << QByteArray() << u"LITELLM_API_KEY"_qs << false;
}

void ConfigTest::unconfigured()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, envFile);
    QFETCH(QString, variable);
    QFETCH(bool, unconfigured);
    TempHome home;
    if (!setting.isEmpty())
        store(home, setting.toLatin1().constData(),
              setting == u"baseURL" ? u"http://proxy:4000"_qs : u"~/x.env"_qs);
    if (!envFile.isEmpty())
        home.writeFile(u".corvane/.env"_qs, envFile);
    QProcessEnvironment environment = home.environment();
    if (!variable.isEmpty())
        environment.insert(variable, u"sk-bbbb"_qs);
    Config config(home.settingsPath(), environment);
    QCOMPARE(config.unconfigured(), unconfigured);
}

void ConfigTest::apiKeyFollowsFileChanges()
{
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    const QString path = home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-aaaa\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    QCOMPARE(config.apiKey(), OptionalText(u"sk-aaaa"_qs));

    // Same size and time: the cached key stands, the file is not read again.
    home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-bbbb\n");
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    QCOMPARE(config.apiKey(), OptionalText(u"sk-aaaa"_qs));

    // A new modification time alone is enough.
    QVERIFY(file.setFileTime(stamp.addSecs(5), QFileDevice::FileModificationTime));
    QCOMPARE(config.apiKey(), OptionalText(u"sk-bbbb"_qs));

    // A new size alone is enough.
    home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-cccccc\n");
    QVERIFY(file.setFileTime(stamp.addSecs(5), QFileDevice::FileModificationTime));
    QCOMPARE(config.apiKey(), OptionalText(u"sk-cccccc"_qs));
}

void ConfigTest::apiKeyFallsBackToEnvironment()
{
    TempHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(u"OPENAI_API_KEY"_qs, u"sk-openai"_qs);
    {
        Config config(home.settingsPath(), environment);
        QCOMPARE(config.apiKey(), OptionalText(u"sk-openai"_qs)); // no env file at all
    }
    home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=\nLITELLM_API_KEY=never-read\n");
    environment.insert(u"LITELLM_API_KEY"_qs, QString()); // set but empty still counts
    Config config(home.settingsPath(), environment);
    QCOMPARE(config.apiKey(), OptionalText(QString()));
    environment.remove(u"LITELLM_API_KEY"_qs);
    environment.remove(u"OPENAI_API_KEY"_qs);
    Config bare(home.settingsPath(), environment);
    QCOMPARE(bare.apiKey(), OptionalText());
}

void ConfigTest::invalidationFromAnotherThreadIsDeferred()
{
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    const QString path = home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-old1\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    QCOMPARE(config.apiKey(), OptionalText(u"sk-old1"_qs));
    home.writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-new1\n");
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));

    QThread *worker = QThread::create([&config] { config.invalidateKeyCache(); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QCOMPARE(config.apiKey(), OptionalText(u"sk-old1"_qs)); // not yet: the clearing waits for the owner
    QTRY_COMPARE(config.apiKey(), OptionalText(u"sk-new1"_qs));
}

void ConfigTest::sourceLabel_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("product");
    QTest::newRow("nothing known") << QString() << QString() << u"unknown key"_qs << QString();
    QTest::newRow("alias only") << u"team-a"_qs << QString() << u"team-a"_qs << QString();
    QTest::newRow("user-agent prefix") << u"team-a"_qs << u"user-agent: claude-cli/2.4.1 (external, cli)"_qs
                                       << u"team-a · claude-cli"_qs << u"claude-cli"_qs;
    QTest::newRow("prefix in other case")
        << u"team-a"_qs << u"User-Agent: curl/8.1"_qs << u"team-a · curl"_qs << u"curl"_qs;
    QTest::newRow("cut at a blank") << QString() << u"Mozilla compatible"_qs << u"unknown key · Mozilla"_qs
                                    << u"Mozilla"_qs;
    QTest::newRow("single word") << u"ci"_qs << u"python-requests"_qs << u"ci · python-requests"_qs
                                 << u"python-requests"_qs;
    QTest::newRow("factory in any case")
        << u"corvane-dev"_qs << u"FactoryDroid/1.0"_qs << u"Factory Droid"_qs << u"FactoryDroid"_qs;
    QTest::newRow("corvane on openai")
        << u"corvane-laptop"_qs << u"OpenAI/Python 1.2"_qs << u"Corvane (local)"_qs << u"OpenAI"_qs;
    QTest::newRow("openai without corvane")
        << u"team-b"_qs << u"OpenAI/Python 1.2"_qs << u"team-b · OpenAI"_qs << u"OpenAI"_qs;
    QTest::newRow("corvane prefix is case-sensitive")
        << u"Corvane"_qs << u"openai/1"_qs << u"Corvane · openai"_qs << u"openai"_qs;
}

void ConfigTest::sourceLabel()
{
    QFETCH(QString, alias);
    QFETCH(QString, userAgent);
    QFETCH(QString, label);
    QFETCH(QString, product);
    QCOMPARE(Config::sourceLabel(alias, userAgent), label);
    QCOMPARE(Config::uaProduct(userAgent), product);
}

void ConfigTest::pageCap_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("cap");
    QTest::newRow("absent") << QVariant() << 60;
    QTest::newRow("zero") << QVariant(0) << 60;
    QTest::newRow("negative") << QVariant(-5) << 60;
    QTest::newRow("above the ceiling") << QVariant(301) << 60;
    QTest::newRow("the ceiling") << QVariant(300) << 300;
    QTest::newRow("one") << QVariant(1) << 1;
    QTest::newRow("not a number") << QVariant(u"lots"_qs) << 60;
}

void ConfigTest::pageCap()
{
    QFETCH(QVariant, stored);
    QFETCH(int, cap);
    TempHome home;
    if (stored.isValid())
        store(home, "pageCap", stored);
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.pageCap(), cap);
}

void ConfigTest::userSettings()
{
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.historyRange(), OptionalText());
    QVERIFY(config.spikeAlerts()); // absent counts as on
    config.setSpikeAlerts(false);
    config.setHistoryRange(u"1 Month"_qs);
    QVERIFY(!config.spikeAlerts());

    // Another process (or a hand edit) changes the file: the next read sees it.
    Config other(home.settingsPath(), home.environment());
    QCOMPARE(other.historyRange(), OptionalText(u"1 Month"_qs));
    QVERIFY(!other.spikeAlerts());
    store(home, "baseURL", u"http://other.example:4000"_qs);
    QCOMPARE(config.baseURL(), OptionalText(u"http://other.example:4000"_qs));
    QCOMPARE(config.historyFilePath(), home.dataFolder() + u"/history.json"_qs);
    QCOMPARE(config.pidFilePath(), home.dataFolder() + u"/velvora.pid"_qs);
}

void ConfigTest::unreadableBudgets_data()
{
    QTest::addColumn<QByteArray>("line"); // as typed into the settings file
    QTest::addColumn<std::optional<double>>("budget");
    QTest::addColumn<OptionalText>("unreadable");
    QTest::newRow("whole dollars") << QByteArray("60") << std::optional(60.0) << OptionalText();
    QTest::newRow("cents") << QByteArray("12.50") << std::optional(12.5) << OptionalText();
    QTest::newRow("zero: none set") << QByteArray("0") << std::optional<double>() << OptionalText();
    QTest::newRow("empty: none set") << QByteArray() << std::optional<double>() << OptionalText();
    QTest::newRow("negative") << QByteArray("-5") << std::optional<double>() << OptionalText(u"-5"_qs);
    QTest::newRow("NaN") << QByteArray("NaN") << std::optional<double>() << OptionalText(u"NaN"_qs);
    QTest::newRow("words") << QByteArray("abc") << std::optional<double>() << OptionalText(u"abc"_qs);
    QTest::newRow("decimal comma") << QByteArray("60,5") << std::optional<double>()
                                   << OptionalText(u"60,5"_qs);
    QTest::newRow("hexadecimal") << QByteArray("0x10") << std::optional<double>() << OptionalText(u"0x10"_qs);
    QTest::newRow("exponent") << QByteArray("1e3") << std::optional<double>() << OptionalText(u"1e3"_qs);
    QTest::newRow("three decimals") << QByteArray("9.999") << std::optional<double>()
                                    << OptionalText(u"9.999"_qs);
}

// A budget the program cannot read gives no alert, so it must be told.
void ConfigTest::unreadableBudgets()
{
    QFETCH(QByteArray, line);
    QFETCH(std::optional<double>, budget);
    QFETCH(OptionalText, unreadable);
    TempHome home;
    home.writeFile(QDir(home.path()).relativeFilePath(home.settingsPath()),
                   "[General]\ndailyBudget=" + line + "\nmonthlyBudget=" + line + '\n');
    Config config(home.settingsPath(), home.environment());
    QCOMPARE(config.dailyBudget(), budget);
    QCOMPARE(config.monthlyBudget(), budget);
    QCOMPARE(config.unreadableDailyBudget(), unreadable);
    QCOMPARE(config.unreadableMonthlyBudget(), unreadable);
    const QStringList warnings = config.budgetWarnings();
    if (!unreadable) {
        QCOMPARE(warnings, QStringList());
        return;
    }
    const QString tail = u"\" is not an amount in dollars (e.g. 60 or 12.50): no alert comes for it until it "
                         u"is fixed"_qs;
    QCOMPARE(warnings, QStringList({u"Daily budget \""_qs + *unreadable + tail,
                                    u"Monthly budget \""_qs + *unreadable + tail}));
}

void ConfigTest::settingsFileThatCannotBeRead_data()
{
    QTest::addColumn<QString>("what"); // a special kind's name, or "outsize"
    QTest::addColumn<QString>("reason");
    for (const auto kind : {SpecialFiles::Kind::fifo, SpecialFiles::Kind::directory,
                            SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice})
        QTest::newRow(SpecialFiles::name(kind))
            << QString::fromLatin1(SpecialFiles::name(kind))
            << u"not a regular file ("_qs + QLatin1StringView(SpecialFiles::name(kind)) + u')';
    QTest::newRow("over 1 MB") << u"outsize"_qs << u"larger than 1 MB"_qs;
}

// QSettings opens its file with a blocking open and reads it whole, and
// writes by renaming a new file over whatever is there: it must meet neither
// a FIFO (start-up would wait for a writer for ever) nor a device.
void ConfigTest::settingsFileThatCannotBeRead()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    TempHome home;
    const QString path = home.settingsPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    std::optional<SpecialFiles::Kind> kind;
    for (const auto candidate : {SpecialFiles::Kind::fifo, SpecialFiles::Kind::directory,
                                 SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice}) {
        if (what == QLatin1StringView(SpecialFiles::name(candidate)))
            kind = candidate;
    }
    QByteArray outsize = "[General]\nspikeAlerts=false\n";
    outsize += QByteArray(1'000'001 - outsize.size(), '#');
    if (kind && !SpecialFiles::make(*kind, path))
        QSKIP("this user cannot make one here");
    if (!kind)
        home.writeFile(u".config/Velvora/Velvora.conf"_qs, outsize);

    Config config(path, home.environment());
    QCOMPARE(config.settingsProblem(), OptionalText(u"settings file "_qs + path + u" ignored: "_qs + reason +
                                                    u"; changes to the settings are not saved"_qs));
    QVERIFY(config.spikeAlerts()); // the default: nothing was read
    QCOMPARE(config.historyRange(), OptionalText());
    // The file may name another proxy: the key goes to no default address.
    QCOMPARE(config.baseURL(), OptionalText());
    QVERIFY(config.baseURLError().value_or(QString()).contains(u"the settings file cannot be used"_qs));
    config.setHistoryRange(u"1 Month"_qs);
    config.setSpikeAlerts(false);
    QCOMPARE(SpecialFiles::kindAt(path), kind);
    if (!kind)
        QCOMPARE(QFileInfo(path).size(), qint64(outsize.size()));
}

void ConfigTest::settingsFileTurnsIntoAFifo()
{
    TempHome home;
    const QString path = home.settingsPath();
    Config config(path, home.environment());
    config.setHistoryRange(u"1 Month"_qs);
    QCOMPARE(config.settingsProblem(), OptionalText());
    QVERIFY(QFile::remove(path));
    QVERIFY(SpecialFiles::make(SpecialFiles::Kind::fifo, path));
    // The values last read stay; nothing is waited on, nothing replaces the FIFO.
    QCOMPARE(config.historyRange(), OptionalText(u"1 Month"_qs));
    config.setHistoryRange(u"1 Year"_qs);
    QCOMPARE(SpecialFiles::kindAt(path), std::optional(SpecialFiles::Kind::fifo));
    QVERIFY(config.settingsProblem());
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
