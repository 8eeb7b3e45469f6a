// SPDX-License-Identifier: MIT
#pragma once

#include "history/dayrec.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QThread;

// The serial writer of history snapshots: one background thread,
// "velvora.history.save", writes them in the order they were handed in.
// Outcomes come back on the owner's thread through written(). Destroying the
// writer finishes the writes still queued.
//
// A snapshot may carry a small file to write beside it once the snapshot is
// written; when the snapshot could not be written, neither is that file.
class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    using WriteFunction = std::function<std::optional<QString>(const DayMap &, const QString &)>;
    struct SideFile
    {
        QString path;
        QByteArray contents;
    };

    explicit HistoryWriter(WriteFunction write, QObject *parent = nullptr);
    ~HistoryWriter() override;

    // The outcome reported is the snapshot's; a side file that fails is only traced.
    void submit(qint64 revision, const DayMap &snapshot, const QString &path,
                const std::optional<SideFile> &side = std::nullopt);
    // Writes on the calling thread once every queued write has finished, so an
    // older queued snapshot can never land after this one.
    std::optional<QString> writeNow(const DayMap &snapshot, const QString &path,
                                    const std::optional<SideFile> &side = std::nullopt);

signals:
    void written(qint64 revision, const std::optional<QString> &error);

private:
    void ensureThread();
    std::optional<QString> write(const DayMap &snapshot, const QString &path,
                                 const std::optional<SideFile> &side) const;

    WriteFunction m_write;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
};
