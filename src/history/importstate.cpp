// SPDX-License-Identifier: MIT
#include "history/importstate.h"

#include "history/daykey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qint64 maxStateBytes = 4096;
const QLatin1StringView lastReadMember("lastFullRead");

} // namespace

QString ImportState::pathBeside(const QString &historyPath)
{
    const QFileInfo info(historyPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-state.json"));
}

QByteArray ImportState::encode(Instant lastRead)
{
    return QJsonDocument(QJsonObject{{lastReadMember, DayKey::watermarkText(lastRead)}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

std::optional<Instant> ImportState::decode(const QByteArray &contents)
{
    const QJsonDocument document = QJsonDocument::fromJson(contents);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(lastReadMember);
    if (!value.isString())
        return std::nullopt;
    const auto instant = DayKey::watermarkInstant(value.toString());
    // A day outside what a history holds is no read that happened.
    if (!instant || !DayKey::isHistoryDay(DayKey::dayKey(*instant)))
        return std::nullopt;
    return instant;
}

std::optional<Instant> ImportState::readFromDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = file.read(maxStateBytes + 1);
    if (file.error() != QFileDevice::NoError || contents.size() > maxStateBytes)
        return std::nullopt;
    return decode(contents);
}
