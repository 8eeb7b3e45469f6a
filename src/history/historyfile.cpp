// SPDX-License-Identifier: MIT
#include "history/historyfile.h"

#include "core/boundedfile.h"
#include "core/config.h"
#include "core/trace.h"
#include "history/historycodec.h"
#include "platform/atomicfile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cmath>

namespace {

// Loads the history file into day records and writes them back. A load tries a strict decode first
// and falls back to salvage, keeping a copy of the damaged bytes beside the file. The result's
// flags tell the store whether it may save: readFailed with an error holds saves back, and
// uncopied keeps them held until a copy exists. The functions share no state, so loading and
// writing can each run on a worker thread.
QString copyNameOrFailure(const std::optional<QString> &copy)
{
    return copy.value_or(QStringLiteral("(quarantine failed)"));
}

QString unreadableMessage(const std::optional<QString> &copy)
{
    return QStringLiteral("history file unreadable; copied to ") + copyNameOrFailure(copy);
}

// Puts contents, the file at path as it was read, beside it as "<name>.corrupt-yyyyMMdd-HHmmss.json".
std::optional<QString> placeCopy(const QString &path, const QByteArray &contents, double now)
{
    const QFileInfo info(path);
    // Whole seconds, in UTC: a now of 1700000000.9 gives 20231114-221320.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now)) * 1000, Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.completeBaseName() + QStringLiteral(".corrupt-") + stamp;
    // A name of its own, never one that is taken (by an earlier copy or by
    // anything planted there): the damaged file is never dropped for want of a name.
    for (int n = 1;; ++n) {
        // The first try has no number and later ones count from 2:
        // history.corrupt-20231114-221320.json, then history.corrupt-20231114-221320-2.json.
        const QString name =
            base + (n == 1 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".json");
        if (AtomicFile::createExclusive(info.dir().filePath(name), contents, 0600))
            return name;
        // Only a taken name is worth another try. Any other error, such as a full disk, would meet
        // every name alike and the loop would not end. errno is read before another call can
        // change it.
        if (errno != EEXIST)
            return std::nullopt;
    }
}

} // namespace

HistoryFile::Decoded HistoryFile::decodeFromDisk(const QString &path, double now,
                                                 const std::atomic<bool> *cancel)
{
    BoundedFile::Result read = BoundedFile::read(path, Config::maxHistoryFileBytes, cancel);
    if (const auto *refusal = std::get_if<BoundedFile::Refusal>(&read)) {
        switch (refusal->problem) {
        case BoundedFile::Problem::missing:
            // No file yet is not a failure: with readFailed unset, the first save may create it.
            return {};
        case BoundedFile::Problem::cancelled:
            return {{}, std::nullopt, true, false};
        case BoundedFile::Problem::notRegular:
        case BoundedFile::Problem::tooLarge:
            // No copy can be made of it, so nothing may ever be written in its place.
            return {{},
                    QStringLiteral("history file unreadable: ") + refusal->reason +
                        QStringLiteral("; it is left as it is and this run saves no history"),
                    true,
                    true};
        case BoundedFile::Problem::unreadable:
            break;
        }
        // The read is tried once more here, so a passing error can still yield a copy, though its
        // days are not decoded in this load.
        const auto copy = quarantineUnreadable(path, now);
        return {{}, unreadableMessage(copy), true, !copy};
    }
    const QByteArray contents = std::get<QByteArray>(std::move(read));
    traceMark(QString(QStringLiteral("history file read (") + QString::number(contents.size()) +
                      QStringLiteral(" B)")));

    if (auto days = HistoryCodec::strictRead(contents, cancel))
        return {std::move(*days), std::nullopt, false};
    DayMap salvaged = HistoryCodec::salvageRead(contents, cancel);
    // Checked before the copy is made: a decode cut short by cancel also ends up here, and would
    // otherwise pass for a damaged file.
    if (cancel && cancel->load())
        return {{}, std::nullopt, true, false};
    const auto copy = placeCopy(path, contents, now);
    if (salvaged.isEmpty())
        return {{}, unreadableMessage(copy), true, !copy};
    const QString message = QStringLiteral("history file had unreadable entries; salvage-loaded ") +
                            QString::number(salvaged.size()) + QStringLiteral(" days; copied to ") +
                            copyNameOrFailure(copy);
    // readFailed stays set although days were recovered, so the partial set does not replace the
    // file on the next save.
    return {std::move(salvaged), message, true, !copy};
}

std::optional<QString> HistoryFile::quarantineUnreadable(const QString &path, double now)
{
    // Also called by the store after a good activity read, when the load could make no copy.
    const std::optional<QByteArray> contents = BoundedFile::contents(path, Config::maxHistoryFileBytes);
    if (!contents)
        return std::nullopt;
    return placeCopy(path, *contents, now);
}

std::optional<QString> HistoryFile::writePayload(const DayMap &days, const QString &path)
{
    const QString prefix = QStringLiteral("history save failed: ");
    auto encoded = HistoryCodec::encode(days);
    // An encoding error returns before the disk is touched, leaving the previous file in place.
    if (const QString *error = std::get_if<QString>(&encoded))
        return prefix + *error;
    // A missing folder is created here; when that fails, the write below says why.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (const auto error = AtomicFile::write(path, std::get<QByteArray>(encoded), 0600))
        return prefix + *error;
    return std::nullopt;
}
