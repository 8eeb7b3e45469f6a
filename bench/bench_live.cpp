#include "live/livestore.h"
#include "live/livetotals.h"
#include "live/spendlogpage.h"
#include "platform/httpsession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <benchmark/benchmark.h>

namespace {

constexpr double now = 1'796'306'722.0;
constexpr int rowsPerPage = 100;

QString stamp(double instant)
{
    const qint64 milliseconds = qint64(instant * 1000);
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC)
        .toString(u"yyyy-MM-ddTHH:mm:ss.zzz000+00:00");
}

// A page shaped like a current proxy's: the members ingestion reads and a
// share of the ones it skips.
QByteArray page(int pageIndex)
{
    static const QString models[] = {u"sonnet"_qs, u"opus"_qs, u"haiku"_qs, u"gpt-5"_qs};
    QJsonArray rows;
    for (int i = 0; i < rowsPerPage; ++i) {
        const int n = pageIndex * rowsPerPage + i;
        const double start = now - 3000 + n * 0.05;
        QJsonObject usage{{"prompt_tokens", 1200 + n % 500},
                          {"completion_tokens", 300 + n % 200},
                          {"prompt_tokens_details", QJsonObject{{"cached_tokens", 800}}}};
        QJsonObject metadata{{"user_api_key_alias", QStringLiteral("team-%1").arg(n % 5)},
                             {"user_agent", "claude-cli/2.4.1 (external, cli)"},
                             {"usage_object", usage}};
        rows.append(QJsonObject{
            {"request_id", QStringLiteral("chatcmpl-%1").arg(n)},
            {"call_type", "acompletion"},
            {"api_key", "88dc28d0f030c55ed4ab77ed8faf098196cb1c05df778539800c9f1243fe6b4b"},
            {"spend", 1.684e-05 * (1 + n % 7)},
            {"total_tokens", 1500 + n % 700},
            {"prompt_tokens", 1200 + n % 500},
            {"completion_tokens", 300 + n % 200},
            {"startTime", stamp(start)},
            {"endTime", stamp(start + 4.5)},
            {"completionStartTime", stamp(start + 1.2)},
            {"model", "claude-sonnet-4-5-20250929"},
            {"model_group", models[n % 4]},
            {"custom_llm_provider", "anthropic"},
            {"metadata", metadata},
            {"cache_hit", "False"},
            {"request_tags",
             QJsonArray{"User-Agent: claude-cli", "User-Agent: claude-cli/2.4.1 (external, cli)"}},
            {"status", "success"},
            {"session_id", QStringLiteral("session-%1").arg(n % 13)},
        });
    }
    return QJsonDocument(QJsonObject{{"data", rows},
                                     {"total", 5000},
                                     {"page", pageIndex + 1},
                                     {"page_size", rowsPerPage},
                                     {"total_pages", 50}})
        .toJson(QJsonDocument::Compact);
}

// From the bytes of a page to stored requests: classification, row reading
// and ingestion, as one fetched page goes.
void ingestPages(benchmark::State &state)
{
    QList<QByteArray> pages;
    for (int i = 0; i < 50; ++i)
        pages.append(page(i));
    LiveStore store;
    qsizetype index = 0;
    for (auto _ : state) {
        if (index == pages.size()) {
            state.PauseTiming();
            store = LiveStore();
            index = 0;
            state.ResumeTiming();
        }
        const PageResult result =
            SpendPage::classify(HttpReply{HttpReply::Outcome::completed, 200, pages.at(index++), {}}, u""_qs);
        const auto *read = std::get_if<SpendLogPage>(&result);
        if (!read || read->rows.size() != rowsPerPage) {
            state.SkipWithError("the page did not read as 100 requests");
            break;
        }
        store.ingest(read->rows, now, {});
        benchmark::DoNotOptimize(store.reqs().size());
    }
    state.SetItemsProcessed(state.iterations() * rowsPerPage);
    state.SetBytesProcessed(state.iterations() * pages.first().size());
}
BENCHMARK(ingestPages)->Unit(benchmark::kMicrosecond);

// The display tick's pass over a busy hour.
void totalsLive(benchmark::State &state)
{
    QHash<QString, Req> reqs;
    for (int n = 0; n < 20'000; ++n) {
        const double start = now - 3600 + n * 0.18;
        reqs.insert(QStringLiteral("r%1").arg(n),
                    Req{start, start + 8, start + 2, 1200, 300, 800, 0.0002,
                        QStringLiteral("team-%1").arg(n % 5), QStringLiteral("model-%1").arg(n % 4)});
    }
    for (auto _ : state) {
        LiveTotals totals = totalsLiveOver(reqs, now - 60, now, GroupKey::source, GroupKey::model, now);
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(totalsLive)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
