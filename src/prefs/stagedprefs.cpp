// SPDX-License-Identifier: MIT
#include "prefs/stagedprefs.h"

#include "core/config.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Checks the texts typed into the preferences dialog and writes them to Config only in apply().
// The live checks return a message and whether saving is allowed, and change no setting. This
// ready text doubles as a marker: withBudgets() compares against it to tell plain success from a
// message worth keeping. For a test, the key is sought in the staged file, then in Config's env
// file, then in the environment, and handed to ConnectionTest, whose result is passed on as
// testFinished().
QString readyText()
{
    return QStringLiteral("Ready: click Save to use these settings.");
}

// Whole dollars without decimals, anything else with cents: "60", "12.50".
QString budgetText(std::optional<double> dollars)
{
    return dollars ? QString::number(*dollars, 'f', 2).remove(QRegularExpression(QStringLiteral("\\.00$")))
                   : QString();
}

} // namespace

StagedPrefs::StagedPrefs(Config &config, const Clock &clock, QObject *parent)
    : QObject(parent), m_config(config), m_test(clock)
{
    // Signal to signal, so the dialog can listen to StagedPrefs without knowing the test object.
    connect(&m_test, &ConnectionTest::finished, this, &StagedPrefs::testFinished);
}

QString StagedPrefs::savedBaseURL() const
{
    // Nothing stored gives an empty text, which leaves the field's placeholder with the default
    // visible.
    return m_config.storedBaseURL().value_or(QString());
}

QString StagedPrefs::savedEnvFile() const
{
    return m_config.storedEnvFile().value_or(QString());
}

// A stored budget that cannot be read is shown as it is, so the dialog
// refuses it until it is fixed, instead of opening empty and saving it away.
QString StagedPrefs::savedDailyBudget() const
{
    return m_config.unreadableDailyBudget().value_or(budgetText(m_config.dailyBudget()));
}

// As with the daily budget, a stored text that cannot be read takes precedence over the parsed
// amount.
QString StagedPrefs::savedMonthlyBudget() const
{
    return m_config.unreadableMonthlyBudget().value_or(budgetText(m_config.monthlyBudget()));
}

// Checks both budgets before answering, so two mistakes are reported together and not one after
// the other.
std::optional<QString> StagedPrefs::budgetProblem(const QString &dailyText, const QString &monthlyText)
{
    QStringList problems;
    if (const auto reason = Config::validateBudget(dailyText).reason)
        problems << QStringLiteral("Daily budget: ") + *reason;
    if (const auto reason = Config::validateBudget(monthlyText).reason)
        problems << QStringLiteral("Monthly budget: ") + *reason;
    if (problems.isEmpty())
        return std::nullopt;
    return problems.join(u' ');
}

StagedStatus StagedPrefs::withBudgets(const StagedStatus &status, const QString &dailyText,
                                      const QString &monthlyText)
{
    const std::optional<QString> problem = budgetProblem(dailyText, monthlyText);
    if (!problem)
        return status;
    // A ready message says nothing once there is something to fix.
    const QString text = status.text == readyText() ? *problem : status.text + u' ' + *problem;
    // Any budget problem blocks saving, even if the URL is fine. With a URL problem present as
    // well, the text holds both, the URL's first.
    return {false, text};
}

// Judges the URL alone and needs no object, so it can run at each keystroke.
StagedStatus StagedPrefs::typed(const QString &baseURLText)
{
    const Config::BaseURLCheck check = Config::validateBaseURL(baseURLText);
    return {check.url.has_value(), check.reason.value_or(readyText())};
}

StagedStatus StagedPrefs::refreshStatus(const QString &baseURLText, const QString &envFileText) const
{
    const Config::BaseURLCheck check = Config::validateBaseURL(baseURLText);
    QStringList messages;
    if (check.reason)
        messages << *check.reason;
    const EnvFileState state = envFileState(stagedEnvPath(envFileText));
    // A ready file adds nothing to a URL problem: the problem alone is what to fix.
    if (state != EnvFileState::hasKey || !check.reason)
        messages << envFileStatusText(state);
    // Only the URL decides about saving. With a valid URL and a missing env file the result is
    // true plus the "not found" text, because the key may come from the environment.
    return {check.url.has_value(), messages.join(u' ')};
}

QString StagedPrefs::stagedEnvPath(const QString &envFileText) const
{
    // Trimmed before the home directory is expanded, so a leading space does not hide a "~". A
    // blank text stands for Config's own env file.
    const QString staged = m_config.expandHome(envFileText.trimmed());
    return staged.isEmpty() ? m_config.envFile() : staged;
}

std::optional<QString> StagedPrefs::stagedKey(const QString &envFileText) const
{
    // A blank text is skipped because stagedEnvPath() would name the same file as the next lookup.
    if (!envFileText.trimmed().isEmpty()) {
        // A staged file without a key is not an error here; the search goes on.
        if (auto key = Config::keyFromFile(stagedEnvPath(envFileText)))
            return key;
    }
    if (auto key = Config::keyFromFile(m_config.envFile()))
        return key;
    // A variable that is set counts even when empty, as for the live source.
    const QProcessEnvironment &environment = m_config.environment();
    // The order matters: the first variable that is set wins, so an empty first one hides a filled
    // OPENAI_API_KEY.
    for (const QString &name : {QString::fromUtf16(Config::apiKeyName), QStringLiteral("OPENAI_API_KEY")}) {
        if (environment.contains(name))
            return environment.value(name);
    }
    return std::nullopt;
}

QString StagedPrefs::chooserFolder(const QString &envFileText) const
{
    // Works on the path alone, so a file that does not exist still yields its folder.
    return QFileInfo(stagedEnvPath(envFileText)).absolutePath();
}

std::optional<QString> StagedPrefs::apply(const QString &baseURLText, const QString &envFileText)
{
    // Nothing could be kept: the settings file is not one that is read or written.
    if (const auto problem = m_config.settingsProblem())
        return problem;
    // Checked before the first setter, so a refused URL leaves the stored settings as they were.
    const Config::BaseURLCheck check = Config::validateBaseURL(baseURLText);
    if (!check.url)
        return check.reason.value_or(QStringLiteral("Fix the base URL before saving."));
    m_config.setBaseURL(*check.url);
    // Stored as typed apart from the outer spaces; a "~" is kept and expanded when the path is
    // used.
    m_config.setEnvFile(envFileText.trimmed());
    // The env file may have changed, so a key cached from the old one must go, and it must go
    // before onApply() lets others read the settings.
    m_config.invalidateKeyCache();
    if (onApply)
        onApply();
    return std::nullopt;
}

// Runs its checks ahead of its setters, so that a refusal cannot leave the budgets stored without
// the URL and env file.
std::optional<QString> StagedPrefs::apply(const QString &baseURLText, const QString &envFileText,
                                          const QString &dailyText, const QString &monthlyText)
{
    if (const auto problem = m_config.settingsProblem())
        return problem;
    if (const auto problem = budgetProblem(dailyText, monthlyText))
        return problem;
    // The shorter overload refuses this URL itself and supplies the reason; going there now keeps
    // the budgets from being stored first.
    if (!Config::validateBaseURL(baseURLText).url)
        return apply(baseURLText, envFileText);
    // A text that yields no amount is passed on as 0, which the dialog describes as no budget.
    m_config.setDailyBudget(Config::validateBudget(dailyText).dollars.value_or(0));
    m_config.setMonthlyBudget(Config::validateBudget(monthlyText).dollars.value_or(0));
    return apply(baseURLText, envFileText);
}

std::optional<QString> StagedPrefs::testConnection(const QString &baseURLText, const QString &envFileText)
{
    if (m_test.probing())
        return std::nullopt;
    const Config::BaseURLCheck check = Config::validateBaseURL(baseURLText);
    // An empty field means the default for saving, but a test of the default
    // would tell nothing about what the user typed.
    if (!check.url || check.url->isEmpty())
        return check.reason.value_or(QStringLiteral("Fix the base URL before testing."));
    // Taken from the staged text, so a new env file can be tried before it is saved.
    const std::optional<QString> key = stagedKey(envFileText);
    if (!key)
        return QStringLiteral("No LITELLM_API_KEY found (file or environment) — nothing to test.");
    // start() can still decline with a text when no request URL can be formed, so a returned
    // status does not prove that a test is running; probing() does.
    return m_test.start(*check.url, *key);
}

EnvFileState StagedPrefs::envFileState(const QString &path)
{
    // Asked first, because a missing file and a file without a key lead to different messages.
    if (!QFileInfo::exists(path))
        return EnvFileState::missing;
    return Config::envFileHasAPIKey(path) ? EnvFileState::hasKey : EnvFileState::noKey;
}

QString StagedPrefs::envFileStatusText(EnvFileState state)
{
    switch (state) {
    case EnvFileState::missing:
        return QStringLiteral("Env file not found — the key can still come from the environment.");
    case EnvFileState::noKey:
        return QStringLiteral("No LITELLM_API_KEY entry in that file (key may come from the environment).");
    case EnvFileState::hasKey:
        // Has to be exactly the ready text, or withBudgets() would keep it in front of a budget
        // problem.
        return readyText();
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new state lacks its case.
    return {};
}
