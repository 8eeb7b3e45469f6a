// SPDX-License-Identifier: MIT
#include "core/settingsfile.h"

#include "core/boundedfile.h"

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

SettingsFile::SettingsFile(QString path) : m_path(std::move(path))
{
    settings();
}

SettingsFile::~SettingsFile() = default;

std::optional<QString> SettingsFile::problem() const
{
    // A look that opens nothing; QSettings reads through a link, so this follows one too.
    struct stat status
    {};
    if (::stat(QFile::encodeName(m_path).constData(), &status) != 0)
        return std::nullopt; // none yet, or one QSettings will fail to read on its own
    QString reason;
    if (!S_ISREG(status.st_mode))
        reason = BoundedFile::notRegularText(status.st_mode);
    else if (status.st_size > maxBytes)
        reason = QStringLiteral("larger than ") + BoundedFile::sizeText(maxBytes);
    else
        return std::nullopt;
    return QStringLiteral("settings file ") + m_path + QStringLiteral(" ignored: ") + reason +
           QStringLiteral("; changes to the settings are not saved");
}

QSettings *SettingsFile::settings()
{
    if (problem())
        return nullptr;
    if (!m_settings)
        m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    return m_settings.get();
}

QVariant SettingsFile::value(QAnyStringView key) const
{
    return m_settings ? m_settings->value(key) : QVariant();
}

void SettingsFile::setValue(QAnyStringView key, const QVariant &value)
{
    if (QSettings *file = settings())
        file->setValue(key, value);
}

void SettingsFile::remove(QAnyStringView key)
{
    if (QSettings *file = settings())
        file->remove(key);
}

void SettingsFile::sync()
{
    const bool made = m_settings != nullptr;
    // Made now, it has just read the file.
    if (QSettings *file = settings(); file && made)
        file->sync();
}
