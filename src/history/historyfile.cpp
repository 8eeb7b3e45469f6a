#include "history/historyfile.h"

#include "core/trace.h"
#include "history/historycodec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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
    if (!file.open(QIODevice::ReadOnly))
        return {{}, unreadableMessage(quarantineUnreadable(path, now)), true};
    const QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, unreadableMessage(quarantineUnreadable(path, now)), true};
    file.close();
    traceMark(QString(QStringLiteral("history file read (") + QString::number(contents.size()) +
                      QStringLiteral(" B)")));

    if (auto days = HistoryCodec::strictRead(contents))
        return {std::move(*days), std::nullopt, false};
    DayMap salvaged = HistoryCodec::salvageRead(contents);
    const auto copy = quarantineUnreadable(path, now);
    if (salvaged.isEmpty())
        return {{}, unreadableMessage(copy), true};
    const QString message = QStringLiteral("history file had unreadable entries; salvage-loaded ") +
                            QString::number(salvaged.size()) + QStringLiteral(" days; copied to ") +
                            copyNameOrFailure(copy);
    return {std::move(salvaged), message, true};
}

std::optional<QString> HistoryFile::quarantineUnreadable(const QString &path, double now)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now)) * 1000, Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString name =
        info.completeBaseName() + QStringLiteral(".corrupt-") + stamp + QStringLiteral(".json");
    const QString copyPath = info.dir().filePath(name);
    // QFile::copy writes a temporary file and renames it, so the copy appears whole or not at all.
    if (!QFile::copy(path, copyPath))
        return std::nullopt;
    QFile::setPermissions(copyPath, ownerOnly);
    return name;
}

std::optional<QString> HistoryFile::writePayload(const DayMap &days, const QString &path)
{
    const QString prefix = QStringLiteral("history save failed: ");
    auto encoded = HistoryCodec::encode(days);
    if (const QString *error = std::get_if<QString>(&encoded))
        return prefix + *error;
    const QByteArray &document = std::get<QByteArray>(encoded);
    // A missing folder is created here; when that fails, the write below says why.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return prefix + file.errorString();
    file.setPermissions(ownerOnly);
    if (file.write(document) != document.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return prefix + reason;
    }
    if (!file.commit())
        return prefix + file.errorString();
    QFile::setPermissions(path, ownerOnly);
    return std::nullopt;
}
