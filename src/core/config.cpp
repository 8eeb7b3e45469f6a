// SPDX-License-Identifier: MIT
#include "core/config.h"

#include "core/boundedfile.h"
#include "core/displaytext.h"
#include "core/envfile.h"
#include "core/settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads, checks and writes the settings, and finds the API key. Stored values come from a
// SettingsFile that is synced before a read and after a write, so hand edits and other processes
// are taken into account. The base address and the budgets pass their validators on each read,
// because the file may hold anything; a bad value comes back as absent, and a separate method
// tells what is wrong. The key comes from the env file or else from the environment given at
// construction, and apiKey() keeps it until the file's time or size changes.
bool isWebURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    const bool web = scheme.compare(u"http", Qt::CaseInsensitive) == 0 ||
                     scheme.compare(u"https", Qt::CaseInsensitive) == 0;
    return web && !url.host().isEmpty();
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

bool hasSpaceOrControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.unicode() < 32 || c.unicode() == 127)
            return true;
    }
    return false;
}

QString xdgFolder(const QProcessEnvironment &environment, const char *variable, const char *fallbackInHome)
{
    // An XDG variable must hold an absolute path; anything else is ignored.
    const QString value = environment.value(QString::fromLatin1(variable));
    if (value.startsWith(u'/'))
        return value;
    const QString home = environment.value(QStringLiteral("HOME"));
    return home + QLatin1StringView(fallbackInHome);
}

// A URL text as it may be shown: without user name and password, control
// characters or excess length.
QString shownURL(const QString &text)
{
    // A text that is no URL has no reliable authority, and a password may
    // hold "/", "?" or "#": everything from where the authority would start
    // up to the last "@" goes, even if that "@" was in the path.
    QString shown = text;
    const qsizetype at = shown.lastIndexOf(u'@');
    if (at >= 0) {
        const qsizetype slashes = shown.indexOf(u"//");
        const qsizetype from = slashes >= 0 && slashes < at ? slashes + 2 : 0;
        shown.remove(from, at + 1 - from);
    }
    return DisplayText::cut(DisplayText::forTerminal(shown), 120);
}

} // namespace

// m_owner marks the thread the Config was made on; invalidateKeyCache() compares with it and posts
// to it.
Config::Config(const QString &settingsPath, QProcessEnvironment environment)
    : m_environment(std::move(environment)), m_settings(std::make_unique<SettingsFile>(settingsPath)),
      m_owner(std::make_unique<QObject>())
{}

Config::~Config() = default;

QString Config::defaultSettingsPath(const QProcessEnvironment &environment)
{
    return xdgFolder(environment, "XDG_CONFIG_HOME", "/.config") + QStringLiteral("/Velvora/Velvora.conf");
}

QString Config::dashboardTokenPath() const
{
    // Beside the settings file rather than in a fixed folder, so a Config with its settings in
    // another folder gets its own token.
    return QFileInfo(m_settings->fileName()).absolutePath() + QStringLiteral("/dashboard-token");
}

QString Config::homeFolder() const
{
    return m_environment.value(QStringLiteral("HOME"));
}

QString Config::appSupportFolder() const
{
    return xdgFolder(m_environment, "XDG_DATA_HOME", "/.local/share") + QStringLiteral("/Velvora");
}

QString Config::historyFilePath() const
{
    return appSupportFolder() + QStringLiteral("/history.json");
}

QString Config::pidFilePath() const
{
    return appSupportFolder() + QStringLiteral("/velvora.pid");
}

// Absent means the key is not stored; a key stored without a value gives an empty text. Callers
// that make no difference between the two use value_or(QString()).
std::optional<QString> Config::text(const char *key) const
{
    // Settings may be edited by hand or by another process: always read from disk.
    m_settings->sync();
    const QVariant value = m_settings->value(QLatin1StringView(key));
    if (!value.isValid())
        return std::nullopt;
    // An INI value with unquoted commas reads back as a list; it was one text.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

std::optional<QString> Config::baseURL() const
{
    const std::optional<QString> stored = text(Keys::baseURL);
    // The check has three outcomes: an address, an empty text for a setting that is absent or
    // blank, and no url at all for a bad one. Only the empty one may lead to the default.
    const BaseURLCheck check = validateBaseURL(stored.value_or(QString()));
    // A settings file that could not be read may name another proxy: the
    // default address is only for a setting known to be absent or empty.
    if (!check.url || (check.url->isEmpty() && settingsProblem()))
        return std::nullopt;
    return check.url->isEmpty() ? QString::fromUtf16(defaultBaseURL) : *check.url;
}

// The counterpart of baseURL(): for the same settings it gives a text exactly when baseURL() gives
// nothing. The conditions of the two must change together, or an absent address would go
// unexplained.
std::optional<QString> Config::baseURLError() const
{
    const QString stored = text(Keys::baseURL).value_or(QString());
    const BaseURLCheck check = validateBaseURL(stored);
    if (check.url && check.url->isEmpty()) {
        if (const auto problem = settingsProblem())
            return QStringLiteral("No base URL: the settings file cannot be used (") + *problem +
                   QStringLiteral("); no request is sent until it is fixed");
        return std::nullopt;
    }
    if (check.url)
        return std::nullopt;
    return QStringLiteral("Invalid base URL \"") + shownURL(stored.trimmed()) +
           QStringLiteral("\": it must be an http:// or https:// URL with a host; "
                          "no request is sent until it is fixed");
}

Config::BaseURLCheck Config::validateBaseURL(const QString &raw)
{
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return {QString(), std::nullopt};
    if (hasSpaceOrControl(trimmed))
        return {std::nullopt, QStringLiteral("Base URL contains whitespace or control characters")};
    const QString url = withoutTrailingSlashes(trimmed);
    if (isWebURL(url))
        return {url, std::nullopt};
    return {std::nullopt, QStringLiteral("Base URL must be an http:// or https:// URL with a host")};
}

QString Config::envFile() const
{
    const QString stored = text(Keys::envFile).value_or(QString());
    if (stored.isEmpty())
        return homeFolder() + QString::fromUtf16(defaultEnvFileInHome);
    return expandHome(stored);
}

QString Config::missingKeyText() const
{
    const QString path = envFile();
    // Said as a shell would take it: "~/.corvane/.env" fits a menu row and a terminal line.
    const QString home = homeFolder();
    // The slash in the test keeps "/home/u2/k" from matching a home of "/home/u". sliced() keeps
    // that slash, so "/home/u/k" becomes "~/k".
    const QString shown =
        !home.isEmpty() && path.startsWith(home + u'/') ? u'~' + path.sliced(home.size()) : path;
    QString message = QStringLiteral("No LITELLM_API_KEY in ") + shown;
    if (storedEnvFile().value_or(QString()).isEmpty())
        message += QStringLiteral(" (the default key file)");
    message += QFileInfo::exists(path)
                   ? QStringLiteral(" — add the line LITELLM_API_KEY=<your proxy key> to it")
                   : QStringLiteral(" — there is no such file: create it with the line "
                                    "LITELLM_API_KEY=<your proxy key>");
    return message + QStringLiteral(", or choose another key file in Preferences");
}

bool Config::unconfigured()
{
    // apiKey() comes last, so a key is searched for only when neither an address nor a key file is
    // stored. A key in the default file or in the environment is enough to count as configured.
    return storedBaseURL().value_or(QString()).trimmed().isEmpty() &&
           storedEnvFile().value_or(QString()).trimmed().isEmpty() && !apiKey();
}

QString Config::expandHome(const QString &path) const
{
    // Only the user's own home is expanded: "~" gives the home folder and "~/k" a path in it, but
    // "~other/k" stays as written.
    if (path == u"~" || path.startsWith(u"~/"))
        return homeFolder() + path.sliced(1);
    return path;
}

int Config::pageCap() const
{
    bool isNumber = false;
    // Text that is not a whole number leaves isNumber false. A number out of range is not moved to
    // the nearest bound: 0 and maxPageCap + 1 both give the default.
    const int stored = text(Keys::pageCap).value_or(QString()).trimmed().toInt(&isNumber);
    return isNumber && stored >= 1 && stored <= maxPageCap ? stored : defaultPageCap;
}

std::optional<QString> Config::historyRange() const
{
    return text(Keys::historyRange);
}

// On when nothing is stored. The variant is converted directly rather than through text(), and Qt
// takes the texts "false" and "0" and an empty one as false.
bool Config::spikeAlerts() const
{
    m_settings->sync();
    const QVariant value = m_settings->value(QLatin1StringView(Keys::spikeAlerts));
    return !value.isValid() || value.toBool();
}

std::optional<QString> Config::storedBaseURL() const
{
    return text(Keys::baseURL);
}

std::optional<QString> Config::storedEnvFile() const
{
    return text(Keys::envFile);
}

// Absent in three cases: nothing stored, zero, and text that is no amount. unreadableBudget()
// singles out the last, so that a typing error can be reported.
std::optional<double> Config::budget(const char *key) const
{
    const BudgetCheck check = validateBudget(text(key).value_or(QString()));
    if (!check.dollars || *check.dollars <= 0)
        return std::nullopt;
    return check.dollars;
}

std::optional<double> Config::dailyBudget() const
{
    return budget(Keys::dailyBudget);
}

std::optional<double> Config::monthlyBudget() const
{
    return budget(Keys::monthlyBudget);
}

std::optional<QString> Config::unreadableBudget(const char *key) const
{
    const std::optional<QString> stored = text(key);
    // Goes by the reason, which only a refused text has; an empty or zero setting is a valid way
    // to have no budget.
    if (!stored || !validateBudget(*stored).reason)
        return std::nullopt;
    return stored;
}

std::optional<QString> Config::unreadableDailyBudget() const
{
    return unreadableBudget(Keys::dailyBudget);
}

std::optional<QString> Config::unreadableMonthlyBudget() const
{
    return unreadableBudget(Keys::monthlyBudget);
}

QStringList Config::budgetWarnings() const
{
    QStringList warnings;
    const auto warn = [&warnings](const QString &name, const std::optional<QString> &stored) {
        if (stored)
            warnings << name + QStringLiteral(" \"") +
                            DisplayText::cut(DisplayText::forTerminal(*stored), 40) +
                            QStringLiteral("\" is not an amount in dollars (e.g. 60 or 12.50): no alert "
                                           "comes for it until it is fixed");
    };
    warn(QStringLiteral("Daily budget"), unreadableDailyBudget());
    warn(QStringLiteral("Monthly budget"), unreadableMonthlyBudget());
    return warnings;
}

Config::BudgetCheck Config::validateBudget(const QString &raw)
{
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return {0.0, std::nullopt};
    // Plain digits only: no sign, exponent, thousands separator or currency symbol,
    // so what is stored reads back the same in every locale.
    static const QRegularExpression dollars(QStringLiteral(R"(^\d{1,9}(\.\d{1,2})?$|^\.\d{1,2}$)"));
    // Accepts "60", "12.50" and ".5"; refuses "5.", "1e3", "-5" and "1,000". The largest amount
    // that passes is 999999999.99.
    if (!dollars.match(trimmed).hasMatch())
        return {std::nullopt,
                QStringLiteral("A budget must be a positive amount in dollars with at most two decimals "
                               "(e.g. 60 or 12.50); leave it empty or 0 for no budget.")};
    return {trimmed.toDouble(), std::nullopt};
}

std::optional<QString> Config::budgetNotified(const char *key) const
{
    return text(key);
}

void Config::setBudget(const char *key, double dollars)
{
    // Zero or a negative amount removes the key, so budget() finds none. Twelve significant digits
    // are enough for the 11 of 999999999.99 and keep such large amounts free of an exponent, which
    // validateBudget() would refuse.
    if (dollars > 0)
        m_settings->setValue(QLatin1StringView(key), QString::number(dollars, 'g', 12));
    else
        m_settings->remove(QLatin1StringView(key));
    m_settings->sync();
}

void Config::setDailyBudget(double dollars)
{
    setBudget(Keys::dailyBudget, dollars);
}

void Config::setMonthlyBudget(double dollars)
{
    setBudget(Keys::monthlyBudget, dollars);
}

void Config::setBudgetNotified(const char *key, const QString &record)
{
    m_settings->setValue(QLatin1StringView(key), record);
    m_settings->sync();
}

void Config::setHistoryRange(const QString &span)
{
    m_settings->setValue(QLatin1StringView(Keys::historyRange), span);
    m_settings->sync();
}

void Config::setSpikeAlerts(bool on)
{
    m_settings->setValue(QLatin1StringView(Keys::spikeAlerts), on);
    m_settings->sync();
}

void Config::setBaseURL(const QString &validated)
{
    m_settings->setValue(QLatin1StringView(Keys::baseURL), validated);
    m_settings->sync();
}

void Config::setEnvFile(const QString &trimmed)
{
    m_settings->setValue(QLatin1StringView(Keys::envFile), trimmed);
    m_settings->sync();
}

std::optional<QString> Config::keyFromFile(const QString &path, QStringView keyName)
{
    const std::optional<QByteArray> contents = readEnvFile(path);
    if (!contents)
        return std::nullopt;
    return envValue(*contents, keyName);
}

std::optional<QByteArray> Config::readEnvFile(const QString &path)
{
    // Without blocking: a FIFO or a device at that path would wait for a
    // writer for ever. Only a regular file is an env file.
    return BoundedFile::contents(path, maxEnvFileBytes);
}

std::optional<QString> Config::settingsProblem() const
{
    return m_settings->problem();
}

bool Config::envFileReadableByOthers() const
{
    struct stat attributes
    {};
    // The mode is tested first, and the file is read only when group or others may read it: 0640
    // goes on to the key test, 0600 stops. A readable file without a key does not count.
    return ::stat(QFile::encodeName(envFile()).constData(), &attributes) == 0 &&
           S_ISREG(attributes.st_mode) && (attributes.st_mode & (S_IRGRP | S_IROTH)) != 0 &&
           keyFromFile(envFile()).has_value();
}

bool Config::envFileHasAPIKey(const QString &path, QStringView keyName)
{
    return keyFromFile(path, keyName).has_value();
}

std::optional<QString> Config::resolveKey() const
{
    if (auto fromFile = keyFromFile(envFile()))
        return fromFile;
    // A variable that is set counts even when empty.
    for (const QString &name : {QString::fromUtf16(apiKeyName), QStringLiteral("OPENAI_API_KEY")}) {
        if (m_environment.contains(name))
            return m_environment.value(name);
    }
    return std::nullopt;
}

std::optional<QString> Config::apiKey()
{
    struct stat attributes
    {};
    // Without a file there is no time or size to compare, so the key is looked up anew on each
    // call and the cache is left alone.
    if (::stat(QFile::encodeName(envFile()).constData(), &attributes) != 0)
        return resolveKey();
    // Taken before the file is read: if the file changes in between, the remembered time and size
    // are the older ones, and the next call sees the difference and reads again.
    const CachedKey current{std::nullopt, qint64(attributes.st_mtim.tv_sec),
                            qint64(attributes.st_mtim.tv_nsec), qint64(attributes.st_size)};
    if (m_cachedKey && m_cachedKey->mtimeSeconds == current.mtimeSeconds &&
        m_cachedKey->mtimeNanoseconds == current.mtimeNanoseconds && m_cachedKey->size == current.size)
        return m_cachedKey->value;
    m_cachedKey = current;
    // A lookup that found nothing is remembered as well, so an unchanged file without the key is
    // not read on each call.
    m_cachedKey->value = resolveKey();
    return m_cachedKey->value;
}

void Config::invalidateKeyCache()
{
    // m_cachedKey has no lock, so the reset is done on the owner's thread. From another thread it
    // is queued: it need not have happened when this method returns, and it waits for the owner
    // thread's event loop.
    if (QThread::currentThread() == m_owner->thread()) {
        m_cachedKey.reset();
        return;
    }
    QMetaObject::invokeMethod(
        m_owner.get(), [this] { m_cachedKey.reset(); }, Qt::QueuedConnection);
}

QString Config::uaProduct(const QString &userAgent)
{
    QStringView text(userAgent);
    if (text.startsWith(u"user-agent: ", Qt::CaseInsensitive))
        text = text.sliced(12);
    // A slash is looked for first, and a blank only without one: "tool/2.1 (x)" gives "tool", "My
    // Tool/2" gives "My Tool" and "My Tool" alone gives "My".
    qsizetype cut = text.indexOf(u'/');
    if (cut < 0)
        cut = text.indexOf(u' ');
    return (cut < 0 ? text : text.first(cut)).toString();
}

QString Config::sourceLabel(const QString &alias, const QString &userAgent)
{
    const QString name = alias.isEmpty() ? QStringLiteral("unknown key") : alias;
    // The order decides: this test looks at the user agent alone and wins over any alias, while
    // the next needs both the agent and the alias to fit.
    if (userAgent.contains(u"factory", Qt::CaseInsensitive))
        return QStringLiteral("Factory Droid");
    if (userAgent.contains(u"openai", Qt::CaseInsensitive) && name.startsWith(u"corvane"))
        return QStringLiteral("Corvane (local)");
    if (userAgent.isEmpty())
        return name;
    return name + QStringLiteral(" · ") + uaProduct(userAgent);
}
