// SPDX-License-Identifier: MIT
#include "platform/linux/widgetdialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

// Shows modal Qt widget dialogs without a parent window; each call returns only once the user has
// answered.
void WidgetDialogs::alert(const QString &message, const QString &informativeText)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velvora"), message, QMessageBox::Ok);
    box.setInformativeText(informativeText);
    box.exec();
}

std::optional<QString> WidgetDialogs::saveFileName(const QString &title, const QString &proposedName)
{
    const QString path = QFileDialog::getSaveFileName(nullptr, title, QDir::home().filePath(proposedName),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    // Cancelling yields an empty path, which becomes an absent result so callers need not test for
    // an empty string.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
