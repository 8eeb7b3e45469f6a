// SPDX-License-Identifier: MIT
#include "drillhistory.h"

#include "history/historycodec.h"

#include <QFile>

std::optional<DayMap> readHistoryFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return HistoryCodec::strictRead(file.readAll());
}

QHash<QString, double> creditedTokensByDay(const DayMap &days)
{
    QHash<QString, double> tokens;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        double sum = 0;
        for (const SourceTotals &source : it->bySource.value_or(SourceMap()))
            sum += source.t;
        if (sum > 0)
            tokens.insert(it.key(), sum);
    }
    return tokens;
}
