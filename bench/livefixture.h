// SPDX-License-Identifier: MIT
#pragma once

#include "live/livestore.h"
#include "live/spendrow.h"

#include <QList>
#include <QString>

// The last hour before `now` of a busy team: `count` completed requests
// spread evenly over five sources and four models.
inline LiveStore busyHourStore(qint64 count, Instant now)
{
    QList<SpendRow> rows;
    const double spacing = 3600.0 / double(count);
    for (int n = 0; n < count; ++n) {
        const double start = now - 3600 + n * spacing;
        rows.append({QStringLiteral("r%1").arg(n),
                     Req{start, start + 8, start + 2, 1200, 300, 800, 0.0002,
                         QStringLiteral("team-%1").arg(n % 5), QStringLiteral("model-%1").arg(n % 4)}});
    }
    LiveStore store;
    store.ingest(rows, now + 8, {});
    return store;
}
