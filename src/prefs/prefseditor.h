// SPDX-License-Identifier: MIT
#pragma once

#include "prefs/stagedprefs.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The preferences dialog: the base URL, the env-file path and the budgets as staged values,
// checked as they change and stored only by "Save". One editor per opening;
// the rules live in StagedPrefs, this class only shows them.
class PrefsEditor : public QDialog
{
    Q_OBJECT

public:
    PrefsEditor(Config &config, const Clock &clock, QWidget *parent = nullptr);
    ~PrefsEditor() override;

    // Called after a successful save.
    void setOnApply(std::function<void()> onApply) { m_prefs.onApply = std::move(onApply); }

    // Shows the dialog modally and returns when it closes; "Save" stores, "Cancel" changes nothing.
    void run();

    void apply();
    void refreshStatus();
    void revertStaged();
    void chooseEnvFile();
    void testConnection();

    // Whether the status line shows something to fix (in the error colour).
    bool statusShowsProblem() const { return m_statusShowsProblem; }

private:
    void baseURLChanged();
    void showStatus(const StagedStatus &status);
    void showStatusText(const QString &text, bool problem);
    void showTestResult(const QString &status, bool connected);

    StagedPrefs m_prefs;
    QLineEdit *m_baseURLField;
    QLineEdit *m_envFileField;
    QLineEdit *m_dailyBudgetField;
    QLineEdit *m_monthlyBudgetField;
    QLabel *m_statusField;
    QPushButton *m_saveButton;
    QPushButton *m_testButton;
    bool m_statusShowsProblem = false;
};
