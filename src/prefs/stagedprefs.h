// SPDX-License-Identifier: MIT
#pragma once

#include "prefs/connectiontest.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Clock;
class Config;

// What the status line and the "Save" button show for the staged values.
struct StagedStatus
{
    bool saveEnabled = false; // exactly when the base URL is valid (an empty one means the default)
    QString text;
    friend bool operator==(const StagedStatus &, const StagedStatus &) = default;
};

// What the env file named by the staged path offers.
enum class EnvFileState
{
    missing, // no such file
    noKey,   // the file is there but names no LITELLM_API_KEY (or cannot be read)
    hasKey,  // the file holds a key
};

// The preferences' staged values: the base URL and the env-file path as typed,
// kept by the caller (the dialog's fields) and stored only by apply(). Settings
// are read afresh at every call, so a change made elsewhere shows at once.
class StagedPrefs : public QObject
{
    Q_OBJECT

public:
    StagedPrefs(Config &config, const Clock &clock, QObject *parent = nullptr);

    // Called after a successful apply(); the owner makes the live source poll at once.
    std::function<void()> onApply;

    // The fields' contents when the dialog opens and after "Revert": what is
    // saved, empty when nothing is.
    QString savedBaseURL() const;
    QString savedEnvFile() const;

    // The budget fields when the dialog opens: the saved amounts, empty when
    // none, the stored text when it cannot be read.
    QString savedDailyBudget() const;
    QString savedMonthlyBudget() const;
    // What is wrong with the budget fields, naming the field; absent when both
    // are empty, 0 or a positive amount with at most two decimals.
    static std::optional<QString> budgetProblem(const QString &dailyText, const QString &monthlyText);
    // The status of the other fields with the budget fields' problem added: it
    // disables "Save" and is shown after any base URL problem.
    static StagedStatus withBudgets(const StagedStatus &status, const QString &dailyText,
                                    const QString &monthlyText);

    // While the base URL is being typed; the env file is not looked at.
    static StagedStatus typed(const QString &baseURLText);
    StagedStatus refreshStatus(const QString &baseURLText, const QString &envFileText) const;

    // The trimmed field with "~" expanded, or the configured env file when the field is empty.
    QString stagedEnvPath(const QString &envFileText) const;
    // The key a test would send: the staged file's, the configured file's, then the environment's.
    std::optional<QString> stagedKey(const QString &envFileText) const;
    // Where the file chooser opens: the folder of the staged env path.
    QString chooserFolder(const QString &envFileText) const;

    // Stores both values, drops the cached key and calls onApply. When the base
    // URL is invalid nothing is stored and the result is the status to show.
    std::optional<QString> apply(const QString &baseURLText, const QString &envFileText);
    // The same with the budgets, stored only when every field is valid; an
    // empty or 0 budget removes the setting.
    std::optional<QString> apply(const QString &baseURLText, const QString &envFileText,
                                 const QString &dailyText, const QString &monthlyText);

    // Starts a connection test and returns the status to show now; the outcome
    // follows through testFinished(). Absent while a test runs: the click is ignored.
    std::optional<QString> testConnection(const QString &baseURLText, const QString &envFileText);
    bool probing() const { return m_test.probing(); }

    static EnvFileState envFileState(const QString &path);
    static QString envFileStatusText(EnvFileState state);

signals:
    // connected: the proxy answered and accepted the key; otherwise status says what failed.
    void testFinished(const QString &status, bool connected);

private:
    Config &m_config;
    ConnectionTest m_test;
};
