// SPDX-License-Identifier: MIT
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A throw-away home folder with its own XDG folders, so a test never touches
// the user's settings, history or env file.
class TempHome
{
public:
    TempHome();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString settingsPath() const;
    QString dataFolder() const; // $XDG_DATA_HOME/Velvora
    // HOME and the XDG folders point into the temporary home; the key
    // variables of the real environment are removed.
    QProcessEnvironment environment() const;
    // Writes a file below the home folder, creating its folders; returns its path.
    QString writeFile(const QString &relativePath, const QByteArray &contents) const;

private:
    QTemporaryDir m_dir;
};
