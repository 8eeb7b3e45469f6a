// SPDX-License-Identifier: MIT
// A history file as found on disk: the strict read, the salvage read, and
// writing back what either of them read.

#include "fuzzcheck.h"
#include "history/historycodec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

bool finite(const DayRec &day)
{
    bool ok = std::isfinite(day.tokens) && std::isfinite(day.completion) && std::isfinite(day.spend) &&
              std::isfinite(day.requests) && std::isfinite(day.grokTokens);
    for (const DayRec::ModelRec &model : day.models)
        ok = ok && std::isfinite(model.spend) && std::isfinite(model.tokens);
    if (day.bySource) {
        for (const SourceTotals &source : *day.bySource)
            ok = ok && std::isfinite(source.t) && std::isfinite(source.s);
    }
    return ok;
}

// Texts that do not survive UTF-8 (lone surrogates) are written as something else.
bool survivesUtf8(const QString &text)
{
    return QString::fromUtf8(text.toUtf8()) == text;
}

bool survivesUtf8(const QString &key, const DayRec &day)
{
    bool ok = survivesUtf8(key) && (!day.creditedWatermark || survivesUtf8(*day.creditedWatermark));
    for (const DayRec::ModelRec &model : day.models)
        ok = ok && survivesUtf8(model.name);
    if (day.bySource) {
        for (auto it = day.bySource->cbegin(); it != day.bySource->cend(); ++it)
            ok = ok && survivesUtf8(it.key());
    }
    return ok;
}

void checkWritable(const DayMap &days, bool exact)
{
    for (const DayRec &day : days) {
        fuzzRequire(finite(day), "what was read holds finite figures only");
        fuzzRequire(!day.bySource || day.bySource->size() <= 64, "at most 64 sources per day are read");
    }
    const auto encoded = HistoryCodec::encode(days);
    fuzzRequire(std::holds_alternative<QByteArray>(encoded), "what was read can be written back");
    const auto reread = HistoryCodec::strictRead(std::get<QByteArray>(encoded));
    fuzzRequire(reread.has_value(), "what is written passes the strict read");
    if (!exact)
        return;
    bool comparable = true;
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        comparable = comparable && survivesUtf8(it.key(), it.value());
    if (comparable)
        fuzzRequire(*reread == days, "what is written reads back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<DayMap> strict = HistoryCodec::strictRead(document);
    const DayMap salvaged = HistoryCodec::salvageRead(document);
    if (strict) {
        checkWritable(*strict, true);
        fuzzRequire(salvaged.size() == strict->size(),
                    "the salvage read keeps every day a strict read takes");
        // Usually both reads agree, and writing the same days again finds nothing new.
        if (salvaged == *strict)
            return 0;
    }
    // Salvaged days are merged and saved once the proxy has answered.
    checkWritable(salvaged, false);
    return 0;
}
