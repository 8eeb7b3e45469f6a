// SPDX-License-Identifier: MIT
#include "history/historyfile.h"

#include "core/trace.h"
#include "history/historycodec.h"
#include "platform/atomicfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>

namespace {

QString copyNameOrFailure(const std::optional<QString> &copy)
{
    return copy.value_or(QStringLiteral("(quarantine failed)"));
}

QString unreadableMessage(const std::optional<QString> &copy)
{
    return QStringLiteral("history file unreadable; copied to ") + copyNameOrFailure(copy);
}

} // namespace

HistoryFile::Decoded HistoryFile::decodeFromDisk(const QString &path, double now)
{
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    QByteArray contents;
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
        contents = file.readAll();
        read = file.error() == QFileDevice::NoError;
    }
    if (!read) {
        const auto copy = quarantineUnreadable(path, now);
        return {{}, unreadableMessage(copy), true, !copy};
    }
    file.close();
    traceMark(QString(QStringLiteral("history file read (") + QString::number(contents.size()) +
                      QStringLiteral(" B)")));

    if (auto days = HistoryCodec::strictRead(contents))
        return {std::move(*days), std::nullopt, false};
    DayMap salvaged = HistoryCodec::salvageRead(contents);
    const auto copy = quarantineUnreadable(path, now);
    if (salvaged.isEmpty())
        return {{}, unreadableMessage(copy), true, !copy};
    const QString message = QStringLiteral("history file had unreadable entries; salvage-loaded ") +
                            QString::number(salvaged.size()) + QStringLiteral(" days; copied to ") +
                            copyNameOrFailure(copy);
    return {std::move(salvaged), message, true, !copy};
}

std::optional<QString> HistoryFile::quarantineUnreadable(const QString &path, double now)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const QFileInfo info(path);
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now)) * 1000, Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.completeBaseName() + QStringLiteral(".corrupt-") + stamp;
    // A name of its own, never one that is taken (by an earlier copy or by
    // anything planted there): the damaged file is never dropped for want of a name.
    for (int n = 1;; ++n) {
        const QString name =
            base + (n == 1 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".json");
        if (AtomicFile::createExclusive(info.dir().filePath(name), contents, 0600))
            return name;
        if (errno != EEXIST)
            return std::nullopt;
    }
}

std::optional<QString> HistoryFile::writePayload(const DayMap &days, const QString &path)
{
    const QString prefix = QStringLiteral("history save failed: ");
    auto encoded = HistoryCodec::encode(days);
    if (const QString *error = std::get_if<QString>(&encoded))
        return prefix + *error;
    // A missing folder is created here; when that fails, the write below says why.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (const auto error = AtomicFile::write(path, std::get<QByteArray>(encoded), 0600))
        return prefix + *error;
    return std::nullopt;
}
