// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class SettingsFile;

// Configuration: the fixed tuning constants, the user settings (read afresh at
// every use, never cached) and the three inputs of every proxy request: base
// URL, API key and the source label of a logged request.
//
// One instance per process, created on the main thread and passed to whoever
// needs it. Only the API key is cached, keyed by the env file's modification
// time and size; apiKey() belongs to the thread that created the instance.
class Config
{
public:
    // Durations are seconds.
    static constexpr double pollInterval = 1;
    static constexpr double historyFetchInterval = 300;
    static constexpr double rateWindow = 60;
    static constexpr double graceLag = 15;
    static constexpr double maxLogAge = 600;
    static constexpr double wakeGrace = 30;
    static constexpr double streamBarFloor = 0.5; // output tokens per second
    static constexpr double lookback = 420;       // the least the fast poll reaches back
    static constexpr double deepLookback = 3600;
    static constexpr double deepEvery = 120;
    static constexpr double retain = 3600;
    static constexpr double spikeFloorTokPerSec = 200;
    static constexpr double spikeMultiplier = 3;
    static constexpr int spikeTicks = 2;
    static constexpr double spikeCooldown = 1800;
    static constexpr double notifWarmup = 60;
    static constexpr double probeInterval = 20;
    static constexpr double maxBackoff = 120;
    static constexpr int recoverStreakNeeded = 3;
    static constexpr double recoveryNote = 20;
    static constexpr int maxSourcesPerDay = 8;
    static constexpr int maxSourcesDecodedPerDay = 64;
    static constexpr int maxSourceLabelChars = 64;
    static constexpr int defaultPageCap = 60;
    static constexpr int maxPageCap = 300;
    static constexpr qint64 maxEnvFileBytes = 8'000'000;
    // A history of decades of busy days is a few megabytes.
    static constexpr qint64 maxHistoryFileBytes = 16'000'000;
    // A page of 1000 rows from a current proxy is about 2 MB.
    static constexpr qint64 maxSpendPageBytes = 16'000'000;
    // LiteLLM's own default port on this machine; used only when no base URL
    // is set (absent or empty), never in place of one that cannot be used.
    static constexpr char16_t defaultBaseURL[] = u"http://localhost:4000";
    static constexpr char16_t defaultEnvFileInHome[] = u"/.corvane/.env";
    static constexpr char16_t apiKeyName[] = u"LITELLM_API_KEY";

    // The only place that names a settings key.
    struct Keys
    {
        static constexpr char historyRange[] = "historyRange";
        static constexpr char spikeAlerts[] = "spikeAlerts";
        static constexpr char baseURL[] = "baseURL";
        static constexpr char envFile[] = "envFile";
        static constexpr char pageCap[] = "pageCap";
        static constexpr char dailyBudget[] = "dailyBudget";
        static constexpr char monthlyBudget[] = "monthlyBudget";
        // The period and the highest threshold already notified for each budget.
        static constexpr char dailyBudgetNotified[] = "dailyBudgetNotified";
        static constexpr char monthlyBudgetNotified[] = "monthlyBudgetNotified";
    };
    static constexpr const char *historyRangeKey = Keys::historyRange;
    static constexpr const char *spikeAlertsKey = Keys::spikeAlerts;

    // A budget field as typed: a value (0 for none) or the reason it is refused.
    struct BudgetCheck
    {
        std::optional<double> dollars;
        std::optional<QString> reason;
    };

    struct BaseURLCheck
    {
        std::optional<QString> url; // empty text: use the default
        std::optional<QString> reason;
    };

    // settingsPath is the INI file of the user settings; the environment gives
    // HOME, the XDG folders and the key fallbacks.
    explicit Config(const QString &settingsPath,
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    ~Config();
    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

    // $XDG_CONFIG_HOME/Velvora/Velvora.conf (default ~/.config/...).
    static QString defaultSettingsPath(const QProcessEnvironment &environment);
    // "dashboard-token" beside the settings file: the dashboard's secret (mode 600).
    QString dashboardTokenPath() const;
    // $XDG_DATA_HOME/Velvora (default ~/.local/share/Velvora): history and pid file.
    QString appSupportFolder() const;
    QString historyFilePath() const;
    QString pidFilePath() const;
    QString homeFolder() const;
    const QProcessEnvironment &environment() const { return m_environment; }

    // Where every proxy request goes, decided here and nowhere else: the
    // default when "baseURL" is absent or empty, the stored URL when it is
    // http or https with a host, and none at all otherwise. The key goes only
    // where the user chose: with no base URL, no request is made.
    std::optional<QString> baseURL() const;
    // Why baseURL() is absent, naming the stored value without any
    // credentials in it; absent when there is a base URL.
    std::optional<QString> baseURLError() const;
    static BaseURLCheck validateBaseURL(const QString &raw);
    QString envFile() const;
    // A leading "~" stands for the home folder, as in a shell.
    QString expandHome(const QString &path) const;
    int pageCap() const;
    // The stored text, absent when the key is absent.
    std::optional<QString> historyRange() const;
    bool spikeAlerts() const;
    std::optional<QString> storedBaseURL() const;
    std::optional<QString> storedEnvFile() const;
    // Absent when no budget is set: the key is absent, 0, or not a positive number.
    std::optional<double> dailyBudget() const;
    std::optional<double> monthlyBudget() const;
    // Empty or 0: no budget. Otherwise a positive number with at most two decimals.
    static BudgetCheck validateBudget(const QString &raw);
    // The stored text of a budget that cannot be read (so no alert comes for
    // it); absent when the budget is absent, empty, 0 or readable.
    std::optional<QString> unreadableDailyBudget() const;
    std::optional<QString> unreadableMonthlyBudget() const;
    // One message for each budget that cannot be read, naming its value.
    QStringList budgetWarnings() const;
    // The notified record of a budget, "period threshold" ("2026-03-09 85"); absent when none.
    std::optional<QString> budgetNotified(const char *key) const;

    void setHistoryRange(const QString &span);
    void setSpikeAlerts(bool on);
    void setBaseURL(const QString &validated);
    void setEnvFile(const QString &trimmed);
    // 0 removes the key: no budget.
    void setDailyBudget(double dollars);
    void setMonthlyBudget(double dollars);
    void setBudgetNotified(const char *key, const QString &record);

    static std::optional<QString> keyFromFile(const QString &path, QStringView keyName = apiKeyName);
    static bool envFileHasAPIKey(const QString &path, QStringView keyName = apiKeyName);
    // The contents of a regular file of at most maxEnvFileBytes; absent for
    // anything else (a FIFO or a device is never waited on).
    static std::optional<QByteArray> readEnvFile(const QString &path);
    // Why the settings file is neither read nor written (a FIFO, a device or
    // an outsize file in its place); absent when it is a regular file or none yet.
    std::optional<QString> settingsProblem() const;
    // Why there is no key, naming the file it is looked for in and what to put
    // there: "No LITELLM_API_KEY in <file>" and the next step.
    QString missingKeyText() const;
    // Nothing chosen yet: no proxy address, no key file and no key anywhere.
    bool unconfigured();
    // The env file holds the key and other users may read it.
    bool envFileReadableByOthers() const;
    std::optional<QString> apiKey();
    // Safe from any thread: elsewhere than the owning thread it defers the clearing there.
    void invalidateKeyCache();

    static QString sourceLabel(const QString &alias, const QString &userAgent);
    static QString uaProduct(const QString &userAgent);

private:
    struct CachedKey
    {
        std::optional<QString> value;
        qint64 mtimeSeconds = 0;
        qint64 mtimeNanoseconds = 0;
        qint64 size = -1;
    };

    std::optional<QString> text(const char *key) const;
    std::optional<double> budget(const char *key) const;
    std::optional<QString> unreadableBudget(const char *key) const;
    void setBudget(const char *key, double dollars);
    std::optional<QString> resolveKey() const;

    QProcessEnvironment m_environment;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<QObject> m_owner; // lives on the owning thread; receives deferred work
    std::optional<CachedKey> m_cachedKey;
};
