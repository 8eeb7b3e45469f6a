// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "core/readablecolor.h"
#include "prefs/prefseditor.h"
#include "support/manualclock.h"
#include "support/simhome.h"
#include "support/temphome.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTimer>

namespace {

// The status line's exact texts. ready also serves as a switch: budgetFieldsAreValidated() expects
// Save to be enabled just for the rows that have it.
const QString ready = u"Ready: click Save to use these settings."_qs;
const QString blank = u"Base URL contains whitespace or control characters"_qs;
const QString notWeb = u"Base URL must be an http:// or https:// URL with a host"_qs;

// The dialog's parts, as a user meets them.
struct Parts
{
    // findChild() gives null for an unknown name, and the tests use these pointers without a
    // check, so the names must match the object names the editor sets. The widgets belong to the
    // editor, so a Parts must not be used after it is gone.
    explicit Parts(const PrefsEditor &editor)
        : baseURL(editor.findChild<QLineEdit *>(u"baseURLField"_qs)),
          envFile(editor.findChild<QLineEdit *>(u"envFileField"_qs)),
          status(editor.findChild<QLabel *>(u"statusField"_qs)),
          save(editor.findChild<QPushButton *>(u"saveButton"_qs)),
          cancel(editor.findChild<QPushButton *>(u"cancelButton"_qs)),
          test(editor.findChild<QPushButton *>(u"testButton"_qs)),
          revert(editor.findChild<QPushButton *>(u"revertButton"_qs)),
          choose(editor.findChild<QPushButton *>(u"chooseButton"_qs)),
          dailyBudget(editor.findChild<QLineEdit *>(u"dailyBudgetField"_qs)),
          monthlyBudget(editor.findChild<QLineEdit *>(u"monthlyBudgetField"_qs))
    {}
    QLineEdit *baseURL;
    QLineEdit *envFile;
    QLabel *status;
    QPushButton *save;
    QPushButton *cancel;
    QPushButton *test;
    QPushButton *revert;
    QPushButton *choose;
    QLineEdit *dailyBudget;
    QLineEdit *monthlyBudget;
};

void retype(QLineEdit *field, const QString &text)
{
    // insert() replaces the selection and applies a field's validator to the result, as typing
    // does; setText() would skip the validator.
    field->selectAll();
    field->insert(text);
}

// Runs the modal dialog while the script acts in it. Whatever the script
// leaves open is cancelled, so a failed check never hangs the test.
template <typename Script> void runWith(PrefsEditor &editor, Script script)
{
    // run() blocks, so the script is queued first and starts once the dialog's event loop turns. A
    // failed QVERIFY or QCOMPARE returns from the script alone: control comes back to this lambda,
    // and the checks a test makes after runWith() still run.
    QTimer::singleShot(0, &editor, [&editor, script] {
        script();
        if (editor.isVisible())
            editor.reject();
    });
    editor.run();
}

} // namespace

// The usual shape of a test here is to build a PrefsEditor, act on it inside runWith() while it is
// modal, and then read the settings back to see what was stored. Checks on the open dialog belong
// in the script; checks on the outcome come after runWith(), when the dialog is closed.
class PrefsEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void typingValidatesTheBaseURL_data();
    void typingValidatesTheBaseURL();
    void saveStoresBothAndCallsOnApply();
    void cancelStoresNothing();
    void revertRestoresSavedValuesAndStoresNothing();
    void testButtonIsDisabledWhileProbing();
    void chooseFillsTheEnvField();
    void budgetFieldsAreValidated_data();
    void budgetFieldsAreValidated();
    void budgetProblemFollowsABaseURLProblem();
    void revertRestoresSavedBudgets();
    void handEditedValuesAreShownAndRefused_data();
    void handEditedValuesAreShownAndRefused();
    void everyFieldIsLabelledForEyesAndScreenReaders_data();
    void everyFieldIsLabelledForEyesAndScreenReaders();
    void problemsShowInTheErrorColour_data();
    void problemsShowInTheErrorColour();

private:
    QVariantHash stored() const { return storedIn(m_home->settingsPath()); }
    static QVariantHash storedIn(const QString &settingsPath)
    {
        // Reads the raw keys through a QSettings of its own, not through Config's getters. This
        // tells a key stored as an empty string, which is in the hash, from one that was never
        // stored, which is not.
        QSettings settings(settingsPath, QSettings::IniFormat);
        QVariantHash values;
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
        return values;
    }

    // Declared before the Config, and so destroyed after it, because the Config works on paths
    // inside this home.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<Config> m_config;
    // Unlike the home and the Config, the clock is not renewed by init(): the tests of this class
    // share it.
    ManualClock m_clock;
};

void PrefsEditorTest::init()
{
    // Qt Test calls init() before each test function and again before each data row, so no row
    // sees what another one stored. The home comes first because the Config takes its paths from
    // it.
    m_home = std::make_unique<TempHome>();
    m_config = std::make_unique<Config>(m_home->settingsPath(), m_home->environment());
}

void PrefsEditorTest::typingValidatesTheBaseURL_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saveEnabled");
    QTest::addColumn<QString>("status");
    QTest::newRow("empty: the default") << QString() << true << ready;
    // Blanks around the URL are accepted, while the rows below refuse a blank inside it.
    QTest::newRow("blanks, upper-case scheme, trailing slashes")
        << u" HTTPS://proxy:4000/// "_qs << true << ready;
    QTest::newRow("blank inside") << u"http://proxy example:4000"_qs << false << blank;
    QTest::newRow("tab inside") << u"http://proxy\t:4000"_qs << false << blank;
    // A hex escape takes in every hex digit that follows it. The colon ends it here; a digit or a
    // letter from a to f in its place would change the character.
    QTest::newRow("control character") << u"http://proxy\x01:4000"_qs << false << blank;
    QTest::newRow("DEL") << u"http://proxy\x7f:4000"_qs << false << blank;
    QTest::newRow("no-break space") << u"http://proxy\u00a0:4000"_qs << false << blank;
    QTest::newRow("host and port without scheme") << u"proxy.example:4000"_qs << false << notWeb;
    QTest::newRow("ftp scheme") << u"ftp://proxy.example"_qs << false << notWeb;
    QTest::newRow("scheme without host") << u"http://"_qs << false << notWeb;
    QTest::newRow("only a path") << u"/spend/logs"_qs << false << notWeb;
    // There is a scheme and the start of an IPv6 address, but the bracket is never closed, so no
    // host can be read from it.
    QTest::newRow("does not parse") << u"http://[::1:4000"_qs << false << notWeb;
}

void PrefsEditorTest::typingValidatesTheBaseURL()
{
    QFETCH(QString, typed);
    QFETCH(bool, saveEnabled);
    QFETCH(QString, status);
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        // Save is first seen enabled with a valid URL, so a refusal afterwards comes from the
        // typed text and not from the state the dialog opened in.
        retype(parts.baseURL, u"http://valid:4000"_qs);
        QVERIFY(parts.save->isEnabled());
        retype(parts.baseURL, typed);
        // The field keeps the text just as typed: blanks and slashes must not vanish while the
        // user is still editing.
        QCOMPARE(parts.baseURL->text(), typed);
        QCOMPARE(parts.save->isEnabled(), saveEnabled);
        QCOMPARE(parts.status->text(), status);
        QTest::mouseClick(parts.save, Qt::LeftButton); // does nothing while disabled
    });
    // The presence of the key is what tells a save. Its value would not: the empty row saves too,
    // and stores an empty URL.
    QCOMPARE(stored().contains(u"baseURL"_qs), saveEnabled);
}

void PrefsEditorTest::saveStoresBothAndCallsOnApply()
{
    PrefsEditor editor(*m_config, m_clock);
    int applied = 0;
    // Counted rather than flagged, so a second call for the same save would show.
    editor.setOnApply([&] { ++applied; });
    runWith(editor, [&] {
        const Parts parts(editor);
        retype(parts.baseURL, u"http://gw.example:4000//"_qs);
        retype(parts.envFile, u" ~/keys/.env "_qs);
        QTest::mouseClick(parts.save, Qt::LeftButton);
    });
    QCOMPARE(applied, 1);
    // Trailing slashes and outer blanks are gone, but the ~ is stored as typed and not expanded.
    // Comparing the whole hash also shows that budgets left empty add no key.
    const QVariantHash expected{{u"baseURL"_qs, u"http://gw.example:4000"_qs},
                                {u"envFile"_qs, u"~/keys/.env"_qs}};
    QCOMPARE(stored(), expected);
}

void PrefsEditorTest::cancelStoresNothing()
{
    m_config->setBaseURL(u"http://saved:4000"_qs);
    // Taken after the setup has written its value, so a difference at the end can only come from
    // the dialog.
    const QVariantHash before = stored();
    PrefsEditor editor(*m_config, m_clock);
    bool applied = false;
    editor.setOnApply([&] { applied = true; });
    runWith(editor, [&] {
        const Parts parts(editor);
        QCOMPARE(editor.focusWidget(), parts.baseURL);
        QCOMPARE(parts.baseURL->text(), u"http://saved:4000"_qs);
        retype(parts.baseURL, u"http://other:4000"_qs);
        retype(parts.envFile, u"/tmp/other.env"_qs);
        QTest::mouseClick(parts.cancel, Qt::LeftButton);
        // Checked inside the script on purpose: runWith() rejects a dialog that is still open,
        // which would hide a Cancel button that does nothing.
        QVERIFY(!editor.isVisible());
    });
    QVERIFY(!applied);
    QCOMPARE(stored(), before);
}

void PrefsEditorTest::revertRestoresSavedValuesAndStoresNothing()
{
    m_config->setBaseURL(u"http://saved:4000"_qs);
    m_config->setEnvFile(m_home->writeFile(u"saved.env"_qs, "LITELLM_API_KEY=sk-saved\n"));
    const QVariantHash before = stored();
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        retype(parts.baseURL, u"bad url"_qs);
        retype(parts.envFile, u"/nowhere/.env"_qs);
        QVERIFY(!parts.save->isEnabled());
        QTest::mouseClick(parts.revert, Qt::LeftButton);
        QCOMPARE(parts.baseURL->text(), u"http://saved:4000"_qs);
        // Compared with the stored text and not with the path writeFile() returned, so the test
        // does not depend on how Config writes a path.
        QCOMPARE(parts.envFile->text(), before.value(u"envFile"_qs).toString());
        QVERIFY(parts.save->isEnabled());
        QCOMPARE(parts.status->text(), ready);
        // Looks while the dialog is still open, to show that Revert itself stores nothing; the
        // same check after runWith() covers the closing too.
        QCOMPARE(stored(), before);
    });
    QCOMPARE(stored(), before);
}

void PrefsEditorTest::testButtonIsDisabledWhileProbing()
{
    // This test uses a home with a simulated proxy instead of m_home and m_config. At 0 requests
    // per second the log stays empty, which is what the final message reports.
    SimHome home(SimOptions{.requestsPerSecond = 0}, &m_clock);
    // The delay keeps the answer back, so the disabled button and the "Testing" text can be seen
    // before the probe ends.
    home.simulator().setDelay(u"/spend/logs/ui"_qs, 0.3);
    const QVariantHash before = storedIn(home.settingsPath());
    PrefsEditor editor(home.config(), m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        QTest::mouseClick(parts.test, Qt::LeftButton);
        QVERIFY(!parts.test->isEnabled());
        QCOMPARE(parts.status->text(), u"Testing 127.0.0.1…"_qs);
        // QTRY_VERIFY keeps processing events while it waits, which the reply needs to arrive, and
        // gives up after its default five seconds.
        QTRY_VERIFY(parts.test->isEnabled());
        QCOMPARE(parts.status->text(),
                 u"Connected: the proxy answered, with no request logged in the last hour."_qs);
    });
    QCOMPARE(storedIn(home.settingsPath()), before);
}

void PrefsEditorTest::chooseFillsTheEnvField()
{
    const QString picked = m_home->writeFile(u"keys/.env"_qs, "LITELLM_API_KEY=sk-picked\n");
    PrefsEditor editor(*m_config, m_clock);
    QString openedIn;
    runWith(editor, [&] {
        const Parts parts(editor);
        // No such file was written, but its folder exists, because the file to be picked lies in
        // it. The chooser is expected to open there.
        retype(parts.envFile, m_home->path() + u"/keys/other.env"_qs);
        // The click on Choose blocks in the file dialog's own event loop, so the steps that work
        // that dialog must be queued before it. If no file dialog is on top, the lambda returns
        // early, and the empty openedIn fails the check at the end.
        QTimer::singleShot(0, &editor, [&] {
            auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!chooser)
                return;
            openedIn = chooser->directory().absolutePath();
            chooser->selectFile(picked);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(chooser)->accept(); // checks the pick as the Open button does
        });
        QTest::mouseClick(parts.choose, Qt::LeftButton);
        QCOMPARE(parts.envFile->text(), picked);
        QCOMPARE(parts.status->text(), ready);
    });
    QCOMPARE(openedIn, m_home->path() + u"/keys"_qs);
    // Picking a file fills the field and no more. runWith() then cancels the dialog, so nothing
    // may have been stored.
    QVERIFY(stored().isEmpty());
}

void PrefsEditorTest::budgetFieldsAreValidated_data()
{
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QString>("monthly");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QVariant>("storedDaily"); // invalid: not stored
    QTest::addColumn<QVariant>("storedMonthly");
    const QString rule = u"A budget must be a positive amount in dollars with at most two decimals "
                         u"(e.g. 60 or 12.50); leave it empty or 0 for no budget."_qs;
    const QString dailyWrong = u"Daily budget: "_qs + rule;
    const QString monthlyWrong = u"Monthly budget: "_qs + rule;
    // QVariantHash::value() returns an invalid QVariant for a missing key, so a row that expects
    // none asks for the key to be absent.
    const QVariant none;
    QTest::newRow("both empty: no budget") << QString() << QString() << ready << none << none;
    QTest::newRow("whole dollars") << u"60"_qs << u"1000"_qs << ready << QVariant(u"60"_qs)
                                   << QVariant(u"1000"_qs);
    // Blanks are dropped and the amount is stored in its shortest form, so 12.50 comes back as
    // 12.5.
    QTest::newRow("cents and blanks")
        << u" 12.50 "_qs << u"0.5"_qs << ready << QVariant(u"12.5"_qs) << QVariant(u"0.5"_qs);
    QTest::newRow("zero means none") << u"0"_qs << u"0.00"_qs << ready << none << none;
    QTest::newRow("three decimals") << u"12.345"_qs << QString() << dailyWrong << none << none;
    QTest::newRow("negative") << u"-5"_qs << QString() << dailyWrong << none << none;
    QTest::newRow("decimal comma") << QString() << u"12,50"_qs << monthlyWrong << none << none;
    QTest::newRow("currency sign") << QString() << u"$60"_qs << monthlyWrong << none << none;
    QTest::newRow("exponent") << u"1e3"_qs << QString() << dailyWrong << none << none;
    QTest::newRow("trailing point") << u"12."_qs << QString() << dailyWrong << none << none;
    QTest::newRow("both wrong: both named")
        << u"abc"_qs << u"-1"_qs << dailyWrong + u' ' + monthlyWrong << none << none;
}

void PrefsEditorTest::budgetFieldsAreValidated()
{
    QFETCH(QString, daily);
    QFETCH(QString, monthly);
    QFETCH(QString, status);
    QFETCH(QVariant, storedDaily);
    QFETCH(QVariant, storedMonthly);
    m_home->writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-test\n");
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        retype(parts.dailyBudget, daily);
        retype(parts.monthlyBudget, monthly);
        QCOMPARE(parts.status->text(), status);
        // The expected text doubles as the expected button state: any status other than ready must
        // go with a disabled Save.
        QCOMPARE(parts.save->isEnabled(), status == ready);
        QTest::mouseClick(parts.save, Qt::LeftButton); // does nothing while disabled
    });
    QCOMPARE(stored().value(u"dailyBudget"_qs), storedDaily);
    QCOMPARE(stored().value(u"monthlyBudget"_qs), storedMonthly);
    // Nothing at all is stored while a budget is wrong.
    QCOMPARE(stored().contains(u"baseURL"_qs), status == ready);
}

void PrefsEditorTest::budgetProblemFollowsABaseURLProblem()
{
    m_home->writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-test\n");
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        // The budget goes wrong before the URL does, yet the status names the URL first: the order
        // is that of the fields, not of the typing.
        retype(parts.dailyBudget, u"ten"_qs);
        retype(parts.baseURL, u"ftp://proxy"_qs);
        QVERIFY(parts.status->text().startsWith(notWeb + u" Daily budget: "_qs));
        retype(parts.dailyBudget, u"10"_qs);
        QCOMPARE(parts.status->text(), notWeb);
        QVERIFY(!parts.save->isEnabled());
        // An empty URL is valid and stands for the default, so clearing the field is enough to
        // enable Save again.
        retype(parts.baseURL, QString());
        QVERIFY(parts.save->isEnabled());
    });
}

void PrefsEditorTest::revertRestoresSavedBudgets()
{
    m_config->setDailyBudget(60);
    m_config->setMonthlyBudget(1250.5);
    const QVariantHash before = stored();
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        QCOMPARE(parts.dailyBudget->text(), u"60"_qs);
        // An amount with cents is shown with two decimals, 1250.5 as 1250.50, while the whole
        // amount 60 stays 60. The stored form differs: there 12.50 is kept as 12.5.
        QCOMPARE(parts.monthlyBudget->text(), u"1250.50"_qs);
        retype(parts.dailyBudget, u"wrong"_qs);
        // An empty budget is valid, so it is the daily one alone that disables Save here.
        retype(parts.monthlyBudget, QString());
        QVERIFY(!parts.save->isEnabled());
        QTest::mouseClick(parts.revert, Qt::LeftButton);
        QCOMPARE(parts.dailyBudget->text(), u"60"_qs);
        QCOMPARE(parts.monthlyBudget->text(), u"1250.50"_qs);
        QVERIFY(parts.save->isEnabled());
        // Emptying a field and saving removes that budget.
        retype(parts.monthlyBudget, QString());
        QTest::mouseClick(parts.save, Qt::LeftButton);
    });
    // A save writes the URL and the env file even when they are empty, so both keys appear now,
    // while an emptied budget loses its key. The daily budget stays as it was before.
    QVariantHash expected = before;
    expected.remove(u"monthlyBudget"_qs);
    expected.insert(u"baseURL"_qs, QString());
    expected.insert(u"envFile"_qs, QString());
    QCOMPARE(stored(), expected);
    // The same Config object must report the new state, without being built again.
    QCOMPARE(m_config->dailyBudget(), std::optional(60.0));
    QCOMPARE(m_config->monthlyBudget(), std::nullopt);
}

void PrefsEditorTest::handEditedValuesAreShownAndRefused_data()
{
    QTest::addColumn<QByteArray>("baseURL"); // as typed into the settings file
    QTest::addColumn<QByteArray>("budget");
    QTest::addColumn<QString>("problem");
    const QString budget = u"Daily budget: A budget must be a positive amount"_qs;
    QTest::newRow("misspelt scheme") << QByteArray("htp://proxy.corp:4000") << QByteArray("60") << notWeb;
    QTest::newRow("file URL") << QByteArray("file:///etc/passwd") << QByteArray("60") << notWeb;
    // Without the colon there is no scheme, and the whole text reads as a relative path.
    QTest::newRow("colon missing") << QByteArray("https//127.0.0.1:4002") << QByteArray("60") << notWeb;
    // The comma row is a special case: QSettings takes an unquoted comma in an INI value for a
    // list separator, so 60,5 is read as two strings and not one, yet the field must show it as it
    // was typed.
    for (const char *unreadable : {"-5", "NaN", "abc", "60,5", "0x10"})
        QTest::addRow("budget %s", unreadable) << QByteArray() << QByteArray(unreadable) << budget;
}

// Values put in the settings file by hand are shown as they are: one the
// program cannot use is refused, never replaced or dropped by a save.
void PrefsEditorTest::handEditedValuesAreShownAndRefused()
{
    QFETCH(QByteArray, baseURL);
    QFETCH(QByteArray, budget);
    QFETCH(QString, problem);
    // Put together as raw bytes, because QSettings would quote or escape some of these values
    // while writing them. Both budgets get the same text.
    const QByteArray before =
        "[General]\nbaseURL=" + baseURL + "\ndailyBudget=" + budget + "\nmonthlyBudget=" + budget + '\n';
    // writeFile() takes a path relative to the home, so the settings path is converted first.
    // init() built the Config before this file existed, so the values have to be read after that
    // point.
    m_home->writeFile(QDir(m_home->path()).relativeFilePath(m_home->settingsPath()), before);
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        const Parts parts(editor);
        QCOMPARE(parts.baseURL->text(), QString::fromUtf8(baseURL));
        QCOMPARE(parts.dailyBudget->text(), QString::fromUtf8(budget));
        QCOMPARE(parts.monthlyBudget->text(), QString::fromUtf8(budget));
        QVERIFY(!parts.save->isEnabled());
        // Only a part of the status is compared: the budget rows hold the start of the daily
        // message, and the rest of it and the monthly one follow.
        QVERIFY2(parts.status->text().contains(problem), qPrintable(parts.status->text()));
        // Enter or a script accepting the dialog still stores nothing.
        editor.accept();
    });
    QFile file(m_home->settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes are compared, not the parsed values, so a rewrite that merely reorders or quotes
    // the entries would fail as well.
    QCOMPARE(file.readAll(), before);
}

void PrefsEditorTest::everyFieldIsLabelledForEyesAndScreenReaders_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name"); // what a screen reader says, and the label shows
    QTest::newRow("base URL") << u"baseURLField"_qs << u"LiteLLM base URL"_qs;
    QTest::newRow("env file") << u"envFileField"_qs << u"Env file with LITELLM_API_KEY"_qs;
    QTest::newRow("daily budget") << u"dailyBudgetField"_qs << u"Daily budget (US$)"_qs;
    QTest::newRow("monthly budget") << u"monthlyBudgetField"_qs << u"Monthly budget (US$)"_qs;
}

// A placeholder vanishes once the field is filled: a label beside it stays,
// and names the field in the accessibility tree too.
void PrefsEditorTest::everyFieldIsLabelledForEyesAndScreenReaders()
{
    QFETCH(QString, field);
    QFETCH(QString, name);
    m_config->setBaseURL(u"http://saved:4000"_qs);
    m_config->setEnvFile(u"/keys/.env"_qs);
    m_config->setDailyBudget(60);
    m_config->setMonthlyBudget(1000);
    PrefsEditor editor(*m_config, m_clock);
    runWith(editor, [&] {
        auto *edit = editor.findChild<QLineEdit *>(field);
        QVERIFY(edit);
        QVERIFY(!edit->text().isEmpty()); // filled: its placeholder is gone
        QLabel *label = nullptr;
        // The link runs from label to field and a field cannot be asked for its label, so every
        // label in the dialog is searched.
        for (QLabel *candidate : editor.findChildren<QLabel *>())
            if (candidate->buddy() == edit)
                label = candidate;
        QVERIFY2(label, "no label has the field as its buddy");
        QVERIFY(label->isVisible());
        // The & marks the shortcut letter and is not shown as such. text() returns a copy, so the
        // label itself keeps it.
        QCOMPARE(label->text().remove(u'&'), name);
        // Qt's accessibility layer owns the interface, so the test must not delete it.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(accessible->text(QAccessible::Value), edit->text());
        // An empty field tells what it stands for.
        edit->clear();
        QVERIFY(edit->placeholderText().startsWith(u"default: "_qs) || edit->placeholderText() == u"none"_qs);
    });
}

void PrefsEditorTest::problemsShowInTheErrorColour_data()
{
    QTest::addColumn<QPalette>("palette");
    QPalette dark;
    // One element has to name std::pair, because bare nested braces give the loop no type to
    // deduce. Roles not listed keep their default colours.
    for (const auto &[role, color] : {std::pair{QPalette::Window, QColor(0x35, 0x35, 0x35)},
                                      {QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE)},
                                      {QPalette::Base, QColor(0x2A, 0x2A, 0x2A)},
                                      {QPalette::Text, QColor(0xEE, 0xEE, 0xEE)},
                                      {QPalette::Button, QColor(0x35, 0x35, 0x35)},
                                      {QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE)}})
        dark.setColor(role, color);
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << dark;
}

// What keeps "Save" from saving is shown in a red that reads at 4.5:1 on
// the dialog; a status that is fine, in the text colour, never a faint grey.
void PrefsEditorTest::problemsShowInTheErrorColour()
{
    QFETCH(QPalette, palette);
    // The palette belongs to the whole application and would colour the tests that follow. The
    // checks below sit inside the script, so a failed one leaves only the script and the palette
    // is still put back at the end.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(palette);
    m_home->writeFile(u".corvane/.env"_qs, "LITELLM_API_KEY=sk-test\n");
    PrefsEditor editor(*m_config, m_clock);
    // The status line's ink: the pixel that stands out most from the dialog's background.
    const auto ink = [&editor](QLabel *status) {
        // Measures the label as drawn, so the result holds however its colour is set, by palette
        // or by style sheet.
        const QImage shown = status->grab().toImage();
        const QColor background = editor.palette().color(QPalette::Window);
        // Starting from the background means a contrast of 1, so a label without visible text
        // returns the background and fails the 4.5 check.
        QColor strongest = background;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (ReadableColor::contrast(shown.pixelColor(x, y), background) >
                    ReadableColor::contrast(strongest, background))
                    strongest = shown.pixelColor(x, y);
        return strongest;
    };
    const auto reddish = [](const QColor &color) {
        // Red must exceed both other channels by more than 1.6 times. (255, 59, 48) passes, as 255
        // is above 94.4 and 76.8; the grey (238, 238, 238) does not, as it would need more than
        // 380.8. Black fails too, since 0 is not above 0.
        return color.red() > 1.6 * color.green() && color.red() > 1.6 * color.blue();
    };
    runWith(editor, [&] {
        const Parts parts(editor);
        const QColor background = editor.palette().color(QPalette::Window);
        // The bad URL comes first, so the second step also shows that the colour goes back once
        // the problem is solved.
        const QList<std::pair<QString, bool>> steps{{u"ftp://proxy"_qs, true},
                                                    {u"http://proxy:4000"_qs, false}};
        for (const auto &[typed, problem] : steps) {
            retype(parts.baseURL, typed);
            QCOMPARE(editor.statusShowsProblem(), problem);
            const QColor shown = ink(parts.status);
            QVERIFY2(ReadableColor::contrast(shown, background) >= 4.5,
                     qPrintable(shown.name() + u" on "_qs + background.name()));
            QVERIFY2(reddish(shown) == problem, qPrintable(typed + u": "_qs + shown.name()));
        }
        // A budget that cannot be read is a problem too; a test that cannot start says so in red.
        retype(parts.dailyBudget, u"sixty"_qs);
        // The loop ended on a valid URL, so the red here is due to the budget alone.
        QVERIFY(editor.statusShowsProblem() && reddish(ink(parts.status)));
        // Four lines of it are shown whole, under the buttons, not cut off or over them.
        QTRY_VERIFY(parts.status->height() >= parts.status->heightForWidth(parts.status->width()));
        // mapTo() brings both points into the dialog's coordinates, where the top edge of the
        // status must not lie above the bottom edge of the Test button.
        QVERIFY(parts.status->mapTo(&editor, QPoint(0, 0)).y() >=
                parts.test->mapTo(&editor, QPoint(0, parts.test->height())).y());
        retype(parts.dailyBudget, QString());
        retype(parts.baseURL, QString());
        // With both fields empty the settings could be saved, but a test cannot start without a
        // URL in the field. The red therefore comes from the click and not from the check made
        // while typing.
        QTest::mouseClick(parts.test, Qt::LeftButton);
        QCOMPARE(parts.status->text(), u"Fix the base URL before testing."_qs);
        QVERIFY(editor.statusShowsProblem() && reddish(ink(parts.status)));
    });
    QApplication::setPalette(before);
}

// The dialog is made of widgets, so this needs the QApplication that QTEST_MAIN creates, not the
// core application of the guiless macro.
QTEST_MAIN(PrefsEditorTest)
#include "tst_prefseditor.moc"
