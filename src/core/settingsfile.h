// SPDX-License-Identifier: MIT
#pragma once

#include <QAnyStringView>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

// The user settings in their INI file, through QSettings. QSettings opens
// the file with a blocking open and reads it whole on every sync, and writes
// by renaming a new file over whatever is there: it is let near the file
// only while that is a regular file of a sane size, or none yet (a link to
// one counts). Otherwise the values are those of the last read that was
// allowed (none at first), changes are not kept, and problem() says why.
class SettingsFile
{
public:
    static constexpr qint64 maxBytes = 1'000'000;

    explicit SettingsFile(QString path);
    ~SettingsFile();
    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    QString fileName() const { return m_path; }
    QVariant value(QAnyStringView key) const;
    void setValue(QAnyStringView key, const QVariant &value);
    void remove(QAnyStringView key);
    // Reads the file again (and writes what was changed) when it may be touched.
    void sync();
    // Why the file is not read or written now: "settings file PATH ignored: …".
    std::optional<QString> problem() const;

private:
    // The QSettings on the file, made (and the file read) on first use; null while the file may not be
    // touched.
    QSettings *settings();

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
};
