// SPDX-License-Identifier: MIT
#include "prefs/prefseditor.h"

#include "core/config.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A button that acts inside the dialog must never take the Return key from "Save".
QPushButton *innerButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1StringView(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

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
    m_baseURLField->setPlaceholderText(QStringLiteral("LiteLLM base URL (default: ") +
                                       QString::fromUtf16(Config::defaultBaseURL) + u')');
    m_envFileField->setObjectName(QStringLiteral("envFileField"));
    m_envFileField->setFixedWidth(250);
    m_envFileField->setPlaceholderText(
        QStringLiteral("Env file with LITELLM_API_KEY (default: ~/.corvane/.env)"));
    m_dailyBudgetField->setObjectName(QStringLiteral("dailyBudgetField"));
    m_dailyBudgetField->setFixedWidth(177);
    m_dailyBudgetField->setPlaceholderText(QStringLiteral("Daily budget $ (none)"));
    m_dailyBudgetField->setToolTip(QStringLiteral("US dollars per UTC day; empty or 0 for no budget."));
    m_monthlyBudgetField->setObjectName(QStringLiteral("monthlyBudgetField"));
    m_monthlyBudgetField->setFixedWidth(177);
    m_monthlyBudgetField->setPlaceholderText(QStringLiteral("Monthly budget $ (none)"));
    m_monthlyBudgetField->setToolTip(
        QStringLiteral("US dollars per UTC calendar month; empty or 0 for no budget."));
    QPushButton *chooseButton = innerButton(QStringLiteral("Choose…"), "chooseButton", this);
    m_testButton = innerButton(QStringLiteral("Test Connection"), "testButton", this);
    QPushButton *revertButton = innerButton(QStringLiteral("Revert"), "revertButton", this);

    m_statusField->setObjectName(QStringLiteral("statusField"));
    m_statusField->setFixedWidth(360);
    m_statusField->setWordWrap(true);
    QPalette secondary = m_statusField->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_statusField->setPalette(secondary);

    auto *buttons = new QDialogButtonBox(this);
    m_saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    QPushButton *cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    auto *envRow = new QHBoxLayout;
    envRow->setSpacing(6);
    envRow->addWidget(m_envFileField);
    envRow->addWidget(chooseButton);
    envRow->addStretch();
    auto *budgetRow = new QHBoxLayout;
    budgetRow->setSpacing(6);
    budgetRow->addWidget(m_dailyBudgetField);
    budgetRow->addWidget(m_monthlyBudgetField);
    budgetRow->addStretch();
    auto *testRow = new QHBoxLayout;
    testRow->setSpacing(6);
    testRow->addWidget(m_testButton);
    testRow->addWidget(revertButton);
    testRow->addStretch();
    auto *accessory = new QVBoxLayout;
    accessory->setSpacing(8);
    accessory->addWidget(m_baseURLField, 0, Qt::AlignLeft);
    accessory->addLayout(envRow);
    accessory->addLayout(budgetRow);
    accessory->addLayout(testRow);
    accessory->addWidget(m_statusField, 0, Qt::AlignLeft);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(explanation);
    layout->addLayout(accessory);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_baseURLField, &QLineEdit::textChanged, this, &PrefsEditor::baseURLChanged);
    connect(m_baseURLField, &QLineEdit::editingFinished, this, &PrefsEditor::refreshStatus);
    connect(m_envFileField, &QLineEdit::editingFinished, this, &PrefsEditor::refreshStatus);
    connect(m_dailyBudgetField, &QLineEdit::textChanged, this, &PrefsEditor::refreshStatus);
    connect(m_monthlyBudgetField, &QLineEdit::textChanged, this, &PrefsEditor::refreshStatus);
    connect(chooseButton, &QPushButton::clicked, this, &PrefsEditor::chooseEnvFile);
    connect(m_testButton, &QPushButton::clicked, this, &PrefsEditor::testConnection);
    connect(revertButton, &QPushButton::clicked, this, &PrefsEditor::revertStaged);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&m_prefs, &StagedPrefs::testFinished, this, &PrefsEditor::showTestResult);
}

PrefsEditor::~PrefsEditor() = default;

void PrefsEditor::run()
{
    m_baseURLField->setText(m_prefs.savedBaseURL());
    m_envFileField->setText(m_prefs.savedEnvFile());
    m_dailyBudgetField->setText(m_prefs.savedDailyBudget());
    m_monthlyBudgetField->setText(m_prefs.savedMonthlyBudget());
    refreshStatus();
    m_baseURLField->setFocus();
    if (exec() == QDialog::Accepted)
        apply();
}

void PrefsEditor::apply()
{
    if (const auto problem = m_prefs.apply(m_baseURLField->text(), m_envFileField->text(),
                                           m_dailyBudgetField->text(), m_monthlyBudgetField->text()))
        m_statusField->setText(*problem);
}

void PrefsEditor::refreshStatus()
{
    showStatus(m_prefs.refreshStatus(m_baseURLField->text(), m_envFileField->text()));
}

void PrefsEditor::baseURLChanged()
{
    showStatus(StagedPrefs::typed(m_baseURLField->text()));
}

void PrefsEditor::showStatus(const StagedStatus &status)
{
    const StagedStatus shown =
        StagedPrefs::withBudgets(status, m_dailyBudgetField->text(), m_monthlyBudgetField->text());
    m_saveButton->setEnabled(shown.saveEnabled);
    m_statusField->setText(shown.text);
}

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
    chooser.setFilter(chooser.filter() | QDir::Hidden);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    m_envFileField->setText(chooser.selectedFiles().constFirst());
    refreshStatus();
}

void PrefsEditor::testConnection()
{
    const auto status = m_prefs.testConnection(m_baseURLField->text(), m_envFileField->text());
    if (!status)
        return;
    m_statusField->setText(*status);
    m_testButton->setEnabled(!m_prefs.probing());
}

void PrefsEditor::showTestResult(const QString &status)
{
    m_testButton->setEnabled(true);
    m_statusField->setText(status);
}
