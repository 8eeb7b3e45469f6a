// SPDX-License-Identifier: MIT
#include "history/importstate.h"

#include "core/boundedfile.h"
#include "history/daykey.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Turns the instant of the last full read into a one-member JSON object and back. encode() only
// builds the bytes; readFromDisk() loads at most maxStateBytes and hands them to decode(). A
// missing file, broken JSON, a wrong type or an impossible day gives nullopt alike, so callers
// handle a single case of no known read.
constexpr qint64 maxStateBytes = 4096;
const QLatin1StringView lastReadMember("lastFullRead");

} // namespace

QString ImportState::pathBeside(const QString &historyPath)
{
    // completeBaseName() drops only the last suffix, so "a.b.json" gives "a.b-state.json" in the
    // same directory.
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
    // Never waits on a FIFO or a device put in its place.
    const std::optional<QByteArray> contents = BoundedFile::contents(path, maxStateBytes);
    if (!contents)
        return std::nullopt;
    return decode(*contents);
}
