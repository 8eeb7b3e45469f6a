// SPDX-License-Identifier: MIT
#include "live/evictor.h"

#include "core/handoff.h"
#include "live/livestore.h"
#include "live/pollrules.h"

Evictor::Evictor(LiveStore &store, QObject *parent) : QObject(parent), m_store(store), m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("velvora.evict"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    Handoff::joinable(m_thread);
    m_thread.start(QThread::LowPriority);
}

Evictor::~Evictor()
{
    m_thread.quit();
    m_thread.wait();
    Handoff::joined(m_thread);
}

void Evictor::start(Instant now)
{
    const Instant cutoff = now - PollRules::evictAfter;
    LiveStore::Requests snapshot = m_store.reqs(); // shared, not copied, until the store changes
    ++m_running;
    QMetaObject::invokeMethod(
        m_worker, Handoff::handedOver([this, snapshot = std::move(snapshot), cutoff]() mutable {
            EvictionPlan plan = planEviction(snapshot, cutoff, PollRules::evictCap,
                                             cutoff + PollRules::evictAfter - PollRules::evictKeepRecent);
            // Let go of the shared data here, so the removals on the main
            // thread do not force the store to copy itself.
            snapshot = {};
            QMetaObject::invokeMethod(this, Handoff::handedOver([this, plan = std::move(plan)] {
                                          --m_running;
                                          emit finished(m_store.applyEviction(plan));
                                      }),
                                      Qt::QueuedConnection);
        }));
}
