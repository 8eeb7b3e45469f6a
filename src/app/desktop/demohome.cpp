// SPDX-License-Identifier: MIT
#include "app/desktop/demohome.h"

#include "core/config.h"
#include "platform/atomicfile.h"
#include "sim/simulator.h"

#include <QDir>

namespace {

// Sets up a self-contained demo: a simulator on loopback, a temporary folder that serves as the
// home, and an environment that points into it. start() has to succeed first, since the settings
// path, environment and address the other methods return come from what it fills in. The settings
// are written last because they need the simulator's address and the env file's path.
bool writePrivateFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    // The write hands back an error on failure, hence the negation: true means the file was
    // written.
    return !AtomicFile::write(path, contents, 0600);
}

} // namespace

DemoHome::DemoHome() : m_dir(QDir::tempPath() + QStringLiteral("/velvora-demo-XXXXXX"))
{}

// Defaulted here and not in the header, where Simulator is only declared and unique_ptr could not
// delete it.
DemoHome::~DemoHome() = default;

std::optional<QString> DemoHome::start(const QProcessEnvironment &base)
{
    if (!m_dir.isValid())
        return QStringLiteral("cannot create a temporary folder: ") + m_dir.errorString();
    SimOptions options;
    // Steady traffic whose hour of logs a deep sweep reads whole at the default page cap.
    options.requestsPerSecond = 1;
    options.historyDays = 45;
    m_simulator = std::make_unique<Simulator>(options);
    if (!m_simulator->listen())
        return QStringLiteral("the built-in proxy simulator could not listen on 127.0.0.1");

    const QString home = m_dir.path();
    m_environment = base;
    m_environment.insert(QStringLiteral("HOME"), home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    m_environment.remove(QStringLiteral("LITELLM_API_KEY"));
    m_environment.remove(QStringLiteral("OPENAI_API_KEY"));

    const QString envFile = home + QStringLiteral("/demo.env");
    if (!writePrivateFile(envFile, "LITELLM_API_KEY=" + m_simulator->key().toUtf8() + '\n'))
        return QStringLiteral("cannot write the demo's env file");
    // The runner opens a Config of its own on this same path, so these values reach it through the
    // settings file, not through this object.
    Config config(settingsPath(), m_environment);
    config.setBaseURL(m_simulator->baseURL());
    config.setEnvFile(envFile);
    return std::nullopt;
}

QString DemoHome::settingsPath() const
{
    return Config::defaultSettingsPath(m_environment);
}

QString DemoHome::baseURL() const
{
    return m_simulator ? m_simulator->baseURL() : QString();
}
