// SPDX-License-Identifier: MIT
#include "history/historywriter.h"

#include "core/handoff.h"
#include "core/trace.h"
#include "platform/atomicfile.h"

#include <QThread>

#include <future>
#include <memory>

HistoryWriter::HistoryWriter(WriteFunction write, QObject *parent)
    : QObject(parent), m_write(std::move(write))
{}

HistoryWriter::~HistoryWriter()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    Handoff::joined(*m_thread);
    delete m_worker;
    delete m_thread;
}

void HistoryWriter::ensureThread()
{
    if (m_thread)
        return;
    // Started on first use: the command-line modes never write and never pay for the thread.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("velvora.history.save"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    Handoff::joinable(*m_thread);
    m_thread->start(QThread::LowPriority);
}

std::optional<QString> HistoryWriter::write(const DayMap &snapshot, const QString &path,
                                            const std::optional<SideFile> &side) const
{
    const std::optional<QString> error = m_write(snapshot, path);
    if (!error && side) {
        if (const auto sideError = AtomicFile::write(side->path, side->contents, 0600))
            traceMark(QString(QStringLiteral("history side file not written: ") + *sideError));
    }
    return error;
}

void HistoryWriter::submit(qint64 revision, const DayMap &snapshot, const QString &path,
                           const std::optional<SideFile> &side)
{
    ensureThread();
    QMetaObject::invokeMethod(m_worker, Handoff::handedOver([this, revision, snapshot, path, side] {
                                  // The destructor joins this thread before the writer goes away, so this
                                  // stays valid.
                                  const std::optional<QString> error = write(snapshot, path, side);
                                  QMetaObject::invokeMethod(this,
                                                            Handoff::handedOver([this, revision, error] {
                                                                emit written(revision, error);
                                                            }),
                                                            Qt::QueuedConnection);
                              }),
                              Qt::QueuedConnection);
}

std::optional<QString> HistoryWriter::writeNow(const DayMap &snapshot, const QString &path,
                                               const std::optional<SideFile> &side)
{
    if (m_thread) {
        // Waits for the writes queued before this one. Not through a blocking
        // queued call: its arguments live on this thread's stack and the
        // writer thread reads them after the call, where no tool that checks
        // threads can see Qt's own semaphore order the two.
        auto drained = std::make_shared<std::promise<void>>();
        std::future<void> done = drained->get_future();
        QMetaObject::invokeMethod(m_worker, Handoff::handedOver([drained] { drained->set_value(); }),
                                  Qt::QueuedConnection);
        done.wait();
    }
    return write(snapshot, path, side);
}
