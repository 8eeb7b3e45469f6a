// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QObject>
#include <QThread>

class LiveStore;

// Keeps the live store bounded. The scan (a pass over tens of thousands of
// requests and, over the cap, a partial sort) runs on its own thread over a
// copy; only the removals happen on the owner's thread, and only for entries
// that did not change meanwhile.
class Evictor : public QObject
{
    Q_OBJECT

public:
    // The store must outlive the evictor.
    explicit Evictor(LiveStore &store, QObject *parent = nullptr);
    ~Evictor() override;

    // Drops what ended more than an hour before `now` and, beyond the cap, all
    // but the latest requests. Returns at once.
    void start(Instant now);
    bool busy() const { return m_running > 0; }

signals:
    // The decision was applied; `removed` entries left the store.
    void finished(int removed);

private:
    LiveStore &m_store;
    QThread m_thread;
    QObject *m_worker;
    int m_running = 0;
};
