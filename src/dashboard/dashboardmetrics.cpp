// SPDX-License-Identifier: MIT
#include "dashboard/dashboardmetrics.h"

#include <QLocale>
#include <QString>

#include <cmath>

namespace {

// The same rule as the statistics document's "offline": no good poll this recently.
constexpr double staleAfterSeconds = 10;

// These are format characters to Unicode, not control characters, so the Other_Control test in
// escapedLabelValue would let them through. They can reorder the text shown around them.
bool isBidiControl(char16_t c)
{
    return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') ||
           (c >= u'\u2066' && c <= u'\u2069');
}

// Shortest text that reads back as the same double; Prometheus reads Go's
// float syntax, which takes exponents and spells infinity and NaN this way.
QByteArray number(double value)
{
    // Both special cases must come before QString::number, which spells them nan and inf without
    // the sign on positive infinity.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // QString::number ignores the user's locale, so the decimal separator is a point everywhere;
    // 0.1 comes out as 0.1, not as a long binary expansion.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

// Builds the exposition text by appending to one string. It does not check the order of calls: a
// family has to be announced before its samples, and its samples have to stay together until the
// next family starts.
class Exposition
{
public:
    // Every family gets its HELP and TYPE lines, even when it has no sample now.
    void family(QByteArrayView name, QByteArrayView type, QByteArrayView help)
    {
        // The help text is copied as it is, without escaping, so it must be a single line with no
        // backslash, as the literals passed below are.
        m_text += "# HELP " + name + ' ' + help + '\n';
        m_text += "# TYPE " + name + ' ' + type + '\n';
    }
    void sample(QByteArrayView name, double value) { m_text += name + ' ' + number(value) + '\n'; }
    void sample(QByteArrayView name, QByteArrayView label, const QString &labelValue, double value)
    {
        // Only the label's value is escaped; the name and label must already be valid identifiers.
        // A source called a"b with 5 tokens ends in {source="a\"b"} 5.
        m_text += name + '{' + label + "=\"" + escapedLabelValue(labelValue) + "\"} " + number(value) + '\n';
    }
    void optionalSample(QByteArrayView name, std::optional<double> value)
    {
        // An unknown value leaves its family without a sample, so a reader can tell it from a
        // measured 0.
        if (value)
            sample(name, *value);
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_text;
};

} // namespace

// Works in two passes: the first swaps control characters for visible ones in UTF-16, the second
// escapes the UTF-8 bytes. The quotes around the value are added by the caller.
QByteArray escapedLabelValue(const QString &value)
{
    // The format escapes backslash, double quote and line feed, and nothing
    // else: any other control character would reach whoever reads the text
    // raw (a terminal running curl obeys ESC, BEL and CR). Each is shown as
    // its visible picture (U+2400 to U+2421) instead, C1 and bidirectional
    // controls as U+FFFD: replaced rather than dropped, so that a name with
    // one does not become another name the proxy reports, a duplicate series.
    QString shown;
    // Each code unit is replaced by exactly one other, so this size is exact. The halves of a
    // surrogate pair are copied one after the other and join again in toUtf8.
    shown.reserve(value.size());
    for (const QChar c : value) {
        const char16_t code = c.unicode();
        // Has to come before the range test below, which would turn the line feed into U+240A
        // instead of leaving it for the escape. ESC, 0x1B, does take that path and becomes U+241B.
        if (code == u'\n')
            shown += c; // escaped below
        else if (code < 0x20)
            shown += QChar(char16_t(0x2400 + code));
        else if (code == 0x7f)
            shown += QChar(char16_t(0x2421));
        else if (c.category() == QChar::Other_Control || isBidiControl(code))
            shown += QChar(QChar::ReplacementCharacter);
        else
            shown += c;
    }
    QByteArray escaped;
    const QByteArray utf8 = shown.toUtf8();
    escaped.reserve(utf8.size());
    // Going byte by byte cannot split a character: in UTF-8 the bytes of a multi-byte character
    // are all 0x80 or above, so none equals a backslash, a quote or a line feed.
    for (const char c : utf8) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// Turns one set of inputs into the whole text, reading no clock or file of its own. The metric
// names and label names are what scrapers store their series under, so renaming one starts a new
// series and leaves queries on the old one without data.
QByteArray dashboardMetricsText(const MetricsInputs &in)
{
    const RateWindow &window = in.live.window;
    const Totals &all = in.live.totals.all;
    Exposition out;

    out.family("velvora_output_tokens_per_second", "gauge",
               "Output (completion) tokens per second over the live rate window.");
    // Sum divided by window length in seconds: 150 completion tokens over a span of 60 give 2.5.
    // The span is used unchecked, so it must be above zero.
    out.sample("velvora_output_tokens_per_second", all.completion / window.span);
    out.family("velvora_tokens_per_second", "gauge",
               "All tokens (input and output) per second over the live rate window.");
    out.sample("velvora_tokens_per_second", all.tokens / window.span);
    out.family("velvora_spend_dollars_per_hour", "gauge",
               "Spend rate in US dollars per hour over the live rate window; 0 without recent logs.");
    // Without recent logs the rate is written as 0 and perHour() is not called; the two token
    // rates above have no such condition.
    out.sample("velvora_spend_dollars_per_hour", window.hasRecentLogs ? in.live.perHour() : 0);

    out.family("velvora_today_tokens", "gauge", "Tokens of the current UTC day.");
    out.sample("velvora_today_tokens", in.todayTokens);
    out.family("velvora_today_spend_dollars", "gauge", "Spend of the current UTC day in US dollars.");
    out.sample("velvora_today_spend_dollars", in.todaySpend);
    out.family("velvora_today_requests", "gauge", "Requests of the current UTC day.");
    out.sample("velvora_today_requests", in.todayRequests);

    out.family("velvora_today_source_tokens", "gauge", "Tokens of the current UTC day by source.");
    // Tokens and spend need a loop each, because the samples of one family must not be mixed with
    // those of another. An empty list leaves just the HELP and TYPE lines. Names must be unique
    // within the list, or the same series would appear twice.
    for (const RangeLine &source : in.todaySources)
        out.sample("velvora_today_source_tokens", "source", source.name, source.tokens);
    out.family("velvora_today_source_spend_dollars", "gauge",
               "Spend of the current UTC day by source in US dollars.");
    for (const RangeLine &source : in.todaySources)
        out.sample("velvora_today_source_spend_dollars", "source", source.name, source.spend);
    out.family("velvora_today_model_tokens", "gauge", "Tokens of the current UTC day by model.");
    for (const RangeLine &model : in.todayModels)
        out.sample("velvora_today_model_tokens", "model", model.name, model.tokens);
    out.family("velvora_today_model_spend_dollars", "gauge",
               "Spend of the current UTC day by model in US dollars.");
    for (const RangeLine &model : in.todayModels)
        out.sample("velvora_today_model_spend_dollars", "model", model.name, model.spend);

    // Measured against the window's own now, so the age belongs to the same moment as the rates
    // above. It stays absent until a poll has succeeded.
    const std::optional<double> pollAge =
        in.lastSuccess ? std::optional<double>(window.now - *in.lastSuccess) : std::nullopt;
    out.family("velvora_proxy_up", "gauge",
               "1 when the last successful poll of the proxy is at most 10 seconds old, else 0.");
    // The limit counts as up: an age of 10 gives 1, 10.1 gives 0. With no successful poll yet the
    // test stops at the missing age and gives 0, while the age family below has no sample.
    out.sample("velvora_proxy_up", pollAge && *pollAge <= staleAfterSeconds ? 1 : 0);
    out.family("velvora_last_successful_poll_age_seconds", "gauge",
               "Seconds since the last successful poll of the proxy; no sample before the first.");
    out.optionalSample("velvora_last_successful_poll_age_seconds", pollAge);
    out.family("velvora_polls_total", "counter", "Polls of the proxy's spend logs that have ended.");
    // A double holds whole numbers exactly up to 2^53, so the conversion costs a counter nothing
    // below that.
    out.sample("velvora_polls_total", double(in.polls));
    out.family("velvora_poll_failures_total", "counter", "Polls of the proxy's spend logs that failed.");
    out.sample("velvora_poll_failures_total", double(in.pollFailures));

    const ProcessFigures &process = in.process;
    // From here on the names are the standard ones of Prometheus client libraries, without the
    // velvora prefix, so that ready-made process dashboards find them. A figure that could not be
    // had is left out.
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.optionalSample("process_resident_memory_bytes", process.residentMemoryBytes);
    out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.optionalSample("process_virtual_memory_bytes", process.virtualMemoryBytes);
    out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    out.optionalSample("process_cpu_seconds_total", process.cpuSeconds);
    out.family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.optionalSample("process_open_fds", process.openFds);
    out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    out.optionalSample("process_max_fds", process.maxFds);
    out.family("process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
    out.optionalSample("process_start_time_seconds", process.startTimeSeconds);
    return out.text();
}
