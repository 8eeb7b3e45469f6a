#include "history/historywriter.h"

#include <QThread>

HistoryWriter::HistoryWriter(WriteFunction write, QObject *parent)
    : QObject(parent), m_write(std::move(write))
{}

HistoryWriter::~HistoryWriter()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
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
    m_thread->start(QThread::LowPriority);
}

void HistoryWriter::submit(qint64 revision, const DayMap &snapshot, const QString &path)
{
    ensureThread();
    QMetaObject::invokeMethod(
        m_worker,
        [this, revision, snapshot, path] {
            // The destructor joins this thread before the writer goes away, so this stays valid.
            emit written(revision, m_write(snapshot, path));
        },
        Qt::QueuedConnection);
}

std::optional<QString> HistoryWriter::writeNow(const DayMap &snapshot, const QString &path)
{
    if (m_thread)
        QMetaObject::invokeMethod(
            m_worker, [] {}, Qt::BlockingQueuedConnection);
    return m_write(snapshot, path);
}
