// SPDX-License-Identifier: MIT
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Lays out a home inside a temporary folder that goes away with the object. settingsPath() and
// dataFolder() spell out the same .config and .local/share folders that environment() puts in the
// XDG variables, so they must change together.
TempHome::TempHome() = default;

QString TempHome::settingsPath() const
{
    return path() + QStringLiteral("/.config/Velvora/Velvora.conf");
}

QString TempHome::dataFolder() const
{
    return path() + QStringLiteral("/.local/share/Velvora");
}

QProcessEnvironment TempHome::environment() const
{
    // Starts from the real environment so that variables such as PATH survive. The XDG folders are
    // set explicitly because inherited values would take precedence over HOME.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/.local/share"));
    environment.remove(QStringLiteral("LITELLM_API_KEY"));
    environment.remove(QStringLiteral("OPENAI_API_KEY"));
    environment.remove(QStringLiteral("VELVORA_TRACE"));
    return environment;
}

QString TempHome::writeFile(const QString &relativePath, const QByteArray &contents) const
{
    const QString filePath = path() + u'/' + relativePath;
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile file(filePath);
    // A short write counts as a failure too, and qFatal() ends the test program, so callers get a
    // path without having to check it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        qFatal("cannot write test file %s", qPrintable(filePath));
    // Private, as a user's own files under the home folder are; velvora warns
    // about an env file other users can read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return filePath;
}
