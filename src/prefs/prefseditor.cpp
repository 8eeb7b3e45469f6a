// SPDX-License-Identifier: MIT
#include "prefs/prefseditor.h"

#include "core/config.h"
#include "core/readablecolor.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The hue of errors; its lightness follows the dialog's background.
const QColor errorHue(0xE0, 0x1B, 0x24);

// A button that acts inside the dialog must never take the Return key from "Save".
QPushButton *innerButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1StringView(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Builds the widgets and connects them, but leaves the fields empty: run() fills them from the
// saved values before the dialog shows. The connections are made last, when m_saveButton and
// m_testButton have been assigned, because the slots use both.
PrefsEditor::PrefsEditor(Config &config, const Clock &clock, QWidget *parent)
    : QDialog(parent), m_prefs(config, clock), m_baseURLField(new QLineEdit(this)),
      m_envFileField(new QLineEdit(this)), m_dailyBudgetField(new QLineEdit(this)),
      m_monthlyBudgetField(new QLineEdit(this)), m_statusField(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Velvora Preferences"));
    setModal(true);

    auto *heading = new QLabel(QStringLiteral("Velvora Preferences"), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    auto *explanation = new QLabel(
        QStringLiteral("Edits apply only when you click Save. Leave a field empty to use the default."),
        this);
    explanation->setWordWrap(true);

    m_baseURLField->setObjectName(QStringLiteral("baseURLField"));
    m_baseURLField->setFixedWidth(360);
    // The labels name the fields; a placeholder says only what an empty field means.
    m_baseURLField->setPlaceholderText(QStringLiteral("default: ") +
                                       QString::fromUtf16(Config::defaultBaseURL));
    m_envFileField->setObjectName(QStringLiteral("envFileField"));
    m_envFileField->setFixedWidth(250);
    m_envFileField->setPlaceholderText(QStringLiteral("default: ~/.corvane/.env"));
    // Said where the user meets the file, and still there once the field is filled.
    m_envFileField->setToolTip(QStringLiteral(
        "The file that holds the line LITELLM_API_KEY=…. Empty: ~/.corvane/.env; without a key "
        "there, the LITELLM_API_KEY or OPENAI_API_KEY environment variable."));
    m_dailyBudgetField->setObjectName(QStringLiteral("dailyBudgetField"));
    m_dailyBudgetField->setFixedWidth(120);
    m_dailyBudgetField->setPlaceholderText(QStringLiteral("none"));
    m_dailyBudgetField->setToolTip(QStringLiteral("US dollars per UTC day; empty or 0 for no budget."));
    m_monthlyBudgetField->setObjectName(QStringLiteral("monthlyBudgetField"));
    m_monthlyBudgetField->setFixedWidth(120);
    m_monthlyBudgetField->setPlaceholderText(QStringLiteral("none"));
    m_monthlyBudgetField->setToolTip(
        QStringLiteral("US dollars per UTC calendar month; empty or 0 for no budget."));
    QPushButton *chooseButton = innerButton(QStringLiteral("Choose…"), "chooseButton", this);
    chooseButton->setAccessibleName(QStringLiteral("Choose the env file"));
    m_testButton = innerButton(QStringLiteral("Test Connection"), "testButton", this);
    QPushButton *revertButton = innerButton(QStringLiteral("Revert"), "revertButton", this);

    m_statusField->setObjectName(QStringLiteral("statusField"));
    // With a fixed width and word wrap a long message grows downwards, not sideways.
    m_statusField->setFixedWidth(360);
    m_statusField->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(this);
    m_saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    // Return in a field then triggers this button, which is why the inner buttons give up their
    // auto-default.
    m_saveButton->setDefault(true);
    QPushButton *cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    // Every field has a label beside it that stays when the field is filled;
    // the label names the field for screen readers too (its buddy).
    auto *fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fields->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    fields->setVerticalSpacing(8);
    // When a row layout is given, it goes into the form in place of the bare field, while the
    // label's buddy remains the field. The env file needs this, since its row also holds the
    // "Choose…" button. The "&" in a label marks the shortcut key that moves the focus to its
    // buddy.
    const auto addField = [this, fields](const QString &label, QWidget *field, QLayout *row = nullptr) {
        auto *name = new QLabel(label, this);
        name->setBuddy(field);
        if (row)
            fields->addRow(name, row);
        else
            fields->addRow(name, field);
    };
    auto *envRow = new QHBoxLayout;
    envRow->setSpacing(6);
    envRow->addWidget(m_envFileField);
    envRow->addWidget(chooseButton);
    envRow->addStretch();
    addField(QStringLiteral("LiteLLM &base URL"), m_baseURLField);
    addField(QStringLiteral("&Env file with LITELLM_API_KEY"), m_envFileField, envRow);
    addField(QStringLiteral("&Daily budget (US$)"), m_dailyBudgetField);
    addField(QStringLiteral("&Monthly budget (US$)"), m_monthlyBudgetField);
    auto *testRow = new QHBoxLayout;
    testRow->setSpacing(6);
    testRow->addWidget(m_testButton);
    testRow->addWidget(revertButton);
    testRow->addStretch();
    auto *accessory = new QVBoxLayout;
    accessory->setSpacing(8);
    accessory->addLayout(fields);
    accessory->addLayout(testRow);
    // Without an alignment, so the layout gives the wrapped lines the height they need.
    accessory->addWidget(m_statusField);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(explanation);
    layout->addLayout(accessory);
    layout->addWidget(buttons);
    // The dialog keeps to its size hint, so the user cannot resize it and it grows when the status
    // text wraps onto more lines.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The URL is checked at each change of its text, while the env file is looked up once editing
    // of either field ends. The budgets use the full refresh on each change, so their problems and
    // the state of "Save" follow the typing.
    connect(m_baseURLField, &QLineEdit::textChanged, this, &PrefsEditor::baseURLChanged);
    connect(m_baseURLField, &QLineEdit::editingFinished, this, &PrefsEditor::refreshStatus);
    connect(m_envFileField, &QLineEdit::editingFinished, this, &PrefsEditor::refreshStatus);
    connect(m_dailyBudgetField, &QLineEdit::textChanged, this, &PrefsEditor::refreshStatus);
    connect(m_monthlyBudgetField, &QLineEdit::textChanged, this, &PrefsEditor::refreshStatus);
    connect(chooseButton, &QPushButton::clicked, this, &PrefsEditor::chooseEnvFile);
    connect(m_testButton, &QPushButton::clicked, this, &PrefsEditor::testConnection);
    connect(revertButton, &QPushButton::clicked, this, &PrefsEditor::revertStaged);
    // accept() stores nothing: it closes the dialog with the result Accepted, and run() then calls
    // apply().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The test answers later through the event loop, so its result arrives by signal and not as a
    // return value of testConnection().
    connect(&m_prefs, &StagedPrefs::testFinished, this, &PrefsEditor::showTestResult);
}

PrefsEditor::~PrefsEditor() = default;

// Fills the fields from the stored settings, waits in a nested event loop until the dialog closes,
// and stores the texts if it was closed by "Save".
void PrefsEditor::run()
{
    m_baseURLField->setText(m_prefs.savedBaseURL());
    m_envFileField->setText(m_prefs.savedEnvFile());
    m_dailyBudgetField->setText(m_prefs.savedDailyBudget());
    m_monthlyBudgetField->setText(m_prefs.savedMonthlyBudget());
    // Needed although setText() can trigger checks by itself: a text equal to the present one
    // emits no textChanged, so with nothing stored no check would have run, and the env file field
    // has no textChanged connection at all.
    refreshStatus();
    m_baseURLField->setFocus();
    // Any other result, such as Cancel or Escape, drops the staged texts; nothing has been written
    // up to this point.
    if (exec() == QDialog::Accepted)
        apply();
}

// Hands the four texts to StagedPrefs, which checks them again before storing. A refusal comes
// back as a text and replaces the status line; success leaves that line as it is.
void PrefsEditor::apply()
{
    if (const auto problem = m_prefs.apply(m_baseURLField->text(), m_envFileField->text(),
                                           m_dailyBudgetField->text(), m_monthlyBudgetField->text()))
        showStatusText(*problem, true);
}

// The full check, made on the texts now in the fields and not on the stored values. StagedPrefs
// judges the URL and the env file, and showStatus() adds the budgets.
void PrefsEditor::refreshStatus()
{
    showStatus(m_prefs.refreshStatus(m_baseURLField->text(), m_envFileField->text()));
}

// The quick check while a URL is being typed: it leaves the env file out, so a keystroke causes no
// file access for it.
void PrefsEditor::baseURLChanged()
{
    showStatus(StagedPrefs::typed(m_baseURLField->text()));
}

void PrefsEditor::showStatus(const StagedStatus &status)
{
    // The budgets are merged here, so that both the quick and the full check include them. Without
    // this, a valid URL would enable "Save" again while a budget is still wrong.
    const StagedStatus shown =
        StagedPrefs::withBudgets(status, m_dailyBudgetField->text(), m_monthlyBudgetField->text());
    m_saveButton->setEnabled(shown.saveEnabled);
    // Whatever keeps "Save" disabled is an error to fix.
    showStatusText(shown.text, !shown.saveEnabled);
}

void PrefsEditor::showStatusText(const QString &text, bool problem)
{
    // Both colours read at 4.5:1 on the dialog's background, whatever the palette.
    const QColor background = palette().color(QPalette::Active, QPalette::Window);
    // The Active group is named in both lookups, so the colour is worked out the same way when the
    // window has lost the focus.
    const QColor wanted = problem ? errorHue : palette().color(QPalette::Active, QPalette::WindowText);
    QPalette shown = m_statusField->palette();
    // Set without a colour group, which covers active, inactive and disabled alike. The label's
    // own palette is changed, so the rest of the dialog keeps its colours.
    shown.setColor(QPalette::WindowText, ReadableColor::readableOn(wanted, background));
    m_statusField->setPalette(shown);
    m_statusField->setText(text);
    m_statusShowsProblem = problem;
}

// Puts the stored values back into the fields and writes nothing. The closing refresh also
// replaces a test result left in the status line, even when no field changed.
void PrefsEditor::revertStaged()
{
    m_baseURLField->setText(m_prefs.savedBaseURL());
    m_envFileField->setText(m_prefs.savedEnvFile());
    m_dailyBudgetField->setText(m_prefs.savedDailyBudget());
    m_monthlyBudgetField->setText(m_prefs.savedMonthlyBudget());
    refreshStatus();
}

void PrefsEditor::chooseEnvFile()
{
    QFileDialog chooser(this, QStringLiteral("Choose Env File"),
                        m_prefs.chooserFolder(m_envFileField->text()));
    chooser.setFileMode(QFileDialog::ExistingFile);
    // Env files are usually hidden (".env"), and not every native chooser can be told to show them.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // Adds to the existing filter; setting QDir::Hidden alone would drop the flags that list files
    // and folders.
    chooser.setFilter(chooser.filter() | QDir::Hidden);
    // A cancelled chooser leaves both the field and the status line untouched.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    m_envFileField->setText(chooser.selectedFiles().constFirst());
    // setText() does not emit editingFinished, so the newly chosen file has to be checked here.
    refreshStatus();
}

// Tests the texts in the fields, saved or not. No status means that a test is already running, and
// its message stays in place.
void PrefsEditor::testConnection()
{
    const auto status = m_prefs.testConnection(m_baseURLField->text(), m_envFileField->text());
    if (!status)
        return;
    // A test that did not start says what is missing.
    showStatusText(*status, !m_prefs.probing());
    // Disabled while the test runs; showTestResult() enables it again. If the test was turned
    // down, for example for want of a key, the button stays usable.
    m_testButton->setEnabled(!m_prefs.probing());
}

// Colours the result by its outcome but leaves "Save" alone: a failed test does not keep the user
// from storing the settings.
void PrefsEditor::showTestResult(const QString &status, bool connected)
{
    m_testButton->setEnabled(true);
    showStatusText(status, !connected);
}
