// SPDX-License-Identifier: MIT
#include "livefixture.h"

#include "live/livestore.h"
#include "live/livetotals.h"
#include "live/reqsbyend.h"
#include "live/spendlogpage.h"
#include "platform/httpsession.h"
#include "sim/spendlogrow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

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

QList<QByteArray> pages(qint64 count)
{
    QList<QByteArray> result;
    for (int i = 0; i < count; ++i)
        result.append(page(i));
    return result;
}

qint64 totalBytes(const QList<QByteArray> &pages)
{
    qint64 bytes = 0;
    for (const QByteArray &each : pages)
        bytes += each.size();
    return bytes;
}

// From the bytes of a page to stored requests: classification, row reading
// and ingestion, as one fetched page goes. The store fills up to
// `range(0)` pages of 100 requests, then starts over.
void ingestPages(benchmark::State &state)
{
    const QList<QByteArray> input = pages(state.range(0));
    LiveStore store;
    qsizetype index = 0;
    for (auto _ : state) {
        if (index == input.size()) {
            state.PauseTiming();
            store = LiveStore();
            index = 0;
            state.ResumeTiming();
        }
        const PageResult result =
            SpendPage::classify(HttpReply{HttpReply::Outcome::completed, 200, input.at(index++), {}}, u""_qs);
        const auto *read = std::get_if<SpendLogPage>(&result);
        if (!read || read->rows.size() != rowsPerPage) {
            state.SkipWithError("the page did not read as 100 requests");
            break;
        }
        store.ingest(read->rows, now, {});
        benchmark::DoNotOptimize(store.reqs().size());
    }
    state.SetItemsProcessed(state.iterations() * rowsPerPage);
    state.SetBytesProcessed(state.iterations() * totalBytes(input) / input.size());
}
BENCHMARK(ingestPages)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// The reference for ingestion: a fast parser only parsing the same pages
// into its document, which no ingestion that reads JSON can beat.
void parseOnlyReference(benchmark::State &state)
{
    std::vector<simdjson::padded_string> input;
    for (const QByteArray &each : pages(state.range(0)))
        input.emplace_back(each.constData(), size_t(each.size()));
    simdjson::dom::parser parser;
    size_t index = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        if (index == input.size())
            index = 0;
        const simdjson::padded_string &text = input[index++];
        simdjson::dom::element document;
        if (parser.parse(text).get(document)) {
            state.SkipWithError("simdjson did not parse the page");
            break;
        }
        bytes += qint64(text.size());
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations() * rowsPerPage);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(parseOnlyReference)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

constexpr int currentRowsPerPage = 1000;

// A page of 1000 rows as the simulated current proxy writes them: every
// member it sends, the tags as JSON text, a mix of clients, keys and models.
QByteArray currentPage(int pageIndex)
{
    static const QString agents[] = {u"claude-cli/2.4.1 (external, cli)"_qs, u"factory-cli/0.19.3"_qs,
                                     u"OpenAI/Python 1.109.1"_qs, QString()};
    static const QString models[] = {u"claude-sonnet-4-5"_qs, u"claude-opus-4-1"_qs, u"claude-haiku-4-5"_qs,
                                     u"gpt-5"_qs};
    QByteArray rows = "[";
    for (int i = 0; i < currentRowsPerPage; ++i) {
        const int n = pageIndex * currentRowsPerPage + i;
        SimRequest request;
        request.requestId = u"chatcmpl-"_qs + QString::number(n);
        request.start = now - 3000 + n * 0.005;
        request.end = request.start + 4.5;
        request.completionStart = n % 3 ? request.start + 1.2 : request.end;
        request.prompt = 1200 + n % 500;
        request.completion = 300 + n % 200;
        request.cached = 800;
        request.spend = 1.684e-05 * (1 + n % 7);
        request.model = models[n % 4];
        request.modelGroup = request.model;
        request.keyAlias = QStringLiteral("team-%1").arg(n % 5);
        request.userAgent = agents[n % 4];
        request.sessionId = n % 2 ? QStringLiteral("session-%1").arg(n % 13) : QString();
        const SessionTotals session{40, 0.12, 48'000, 12'000};
        if (i > 0)
            rows += ',';
        rows +=
            QJsonDocument(spendLogRow(request, RowStyle{}, request.sessionId.isEmpty() ? nullptr : &session))
                .toJson(QJsonDocument::Compact);
    }
    rows += ']';
    return R"({"data":)" + rows + R"(,"page":)" + QByteArray::number(pageIndex + 1) +
           R"(,"page_size":1000,"total":50000,"total_is_capped":false,"total_pages":50})";
}

// From the bytes of current pages to stored requests, as one fetched page
// goes; the store starts over once every page was ingested.
void ingestCurrent(benchmark::State &state, const QList<QByteArray> &input)
{
    LiveStore store;
    qsizetype index = 0;
    for (auto _ : state) {
        if (index == input.size()) {
            state.PauseTiming();
            store = LiveStore();
            index = 0;
            state.ResumeTiming();
        }
        const PageResult result = SpendPage::classify(
            HttpReply{HttpReply::Outcome::completed, 200, input.at(index++), {}}, u""_qs, currentRowsPerPage);
        const auto *read = std::get_if<SpendLogPage>(&result);
        if (!read || read->rows.size() != currentRowsPerPage) {
            state.SkipWithError("the page did not read as 1000 requests");
            break;
        }
        store.ingest(read->rows, now, {});
        benchmark::DoNotOptimize(store.reqs().size());
    }
    state.SetItemsProcessed(state.iterations() * currentRowsPerPage);
    state.SetBytesProcessed(state.iterations() * totalBytes(input) / input.size());
}

// Ingestion of current pages of 1000 rows: classification, row reading and
// ingestion, as ingestPages measures it. The store fills up to `range(0)`
// pages, then starts over. Each body is exactly as long as its text, so the
// reader copies it to have the room after it that the parser reads into.
void ingestCurrentPages(benchmark::State &state)
{
    QList<QByteArray> input;
    for (int i = 0; i < state.range(0); ++i)
        input.append(currentPage(i));
    ingestCurrent(state, input);
}
BENCHMARK(ingestCurrentPages)->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

// The same with bodies as the network layer hands them over:
// QNetworkReply::readAll() leaves room after the text (pages of 2 MB from the
// simulator arrived in buffers of 4 MB), so the reader parses them in place.
void ingestCurrentNetworkPages(benchmark::State &state)
{
    QList<QByteArray> input;
    for (int i = 0; i < state.range(0); ++i) {
        input.append(currentPage(i));
        input.back().reserve(input.back().size() * 2);
    }
    ingestCurrent(state, input);
}
BENCHMARK(ingestCurrentNetworkPages)->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

// Its reference: the same pages only parsed into simdjson's document.
void parseCurrentReference(benchmark::State &state)
{
    std::vector<simdjson::padded_string> input;
    for (int i = 0; i < state.range(0); ++i) {
        const QByteArray page = currentPage(i);
        input.emplace_back(page.constData(), size_t(page.size()));
    }
    simdjson::dom::parser parser;
    size_t index = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        if (index == input.size())
            index = 0;
        const simdjson::padded_string &text = input[index++];
        simdjson::dom::element document;
        if (parser.parse(text).get(document)) {
            state.SkipWithError("simdjson did not parse the page");
            break;
        }
        bytes += qint64(text.size());
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations() * currentRowsPerPage);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(parseCurrentReference)->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

// The display tick's pass over a busy hour of `range(0)` live requests, as
// the live store keeps them.
void totalsLive(benchmark::State &state)
{
    const LiveStore store = busyHourStore(state.range(0), now);
    for (auto _ : state) {
        LiveTotals totals =
            totalsLiveByEnd(store.byEnd(), now - 60, now, GroupKey::source, GroupKey::model, now);
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(totalsLive)->Arg(2'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// `range(0)` requests that all end at the same instant (a proxy that stamps
// a burst with one time, or a flood of tiny rows), filed into the end-time
// index newest start first, then half of them removed at once. The cost per
// request must not grow with how many share the end.
void sharedEndTimes(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<Req> requests;
    requests.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        requests.push_back(Req{now - 10 - i * 0.001, now, now - 1, 10, double(i % 7), 0, 0.001,
                               QStringLiteral("cli"), QStringLiteral("m")});
    for (auto _ : state) {
        ReqsByEnd index;
        std::vector<ReqsByEnd::Handle> handles;
        handles.reserve(requests.size());
        for (const Req &req : requests)
            handles.push_back(index.insert(req).first);
        handles.resize(handles.size() / 2);
        index.removeAll(std::move(handles));
        benchmark::DoNotOptimize(index.size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(sharedEndTimes)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Ingestion's throughput as a share of the parse-only reference's, for each
// input size, printed after the figures. CPU time: on a shared machine the
// wall time mostly measures the other work.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the scenario copies the output into the results file.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions, the median of them: one repetition on a shared
        // machine may have been slowed down by the other work, either side.
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(run.run_type == Run::RT_Iteration || median))
                continue;
            const std::string name = run.run_name.str();
            const std::string::size_type slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            const std::string benchmark = name.substr(0, slash);
            const std::string size = name.substr(slash + 1);
            if (median || !m_medians[benchmark].contains(size))
                m_times[benchmark][size] = run.GetAdjustedCPUTime();
            if (median)
                m_medians[benchmark].insert(size);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::pair<const char *, const char *> pairs[] = {
            {"ingestPages", "parseOnlyReference"},
            {"ingestCurrentPages", "parseCurrentReference"},
            {"ingestCurrentNetworkPages", "parseCurrentReference"},
        };
        for (const auto &[ingestName, referenceName] : pairs) {
            for (const auto &[size, ingest] : m_times[ingestName]) {
                const auto reference = m_times[referenceName].find(size);
                if (reference == m_times[referenceName].end() || ingest <= 0)
                    continue;
                std::printf("%s throughput over %s pages: %.1f%% of the parse-only reference (CPU time%s)\n",
                            ingestName, size.c_str(), 100.0 * reference->second / ingest,
                            m_medians[ingestName].contains(size) ? ", medians" : "");
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
    std::map<std::string, std::set<std::string>> m_medians; // sizes whose time is a median
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
