// SPDX-License-Identifier: MIT
#include "support/exposition.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace Exposition {

namespace {

// Checks metrics text in two independent ways: parse() reads it line by line into samples, types
// and help texts, while promtoolProblems() hands text to the external promtool. parse() stops at
// the first fault and records it in the result's error, leaving there whatever it had read before,
// so look at error before trusting the samples. For a sample line it gets the labels from
// readLabels(), the number from goFloat() and the family from familyOf(), which depends on the
// TYPE lines already stored. value() then looks up a single sample in a parsed result.
const QRegularExpression metricName(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
// Unlike a metric name, a label name may not hold a colon.
const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));

std::optional<double> goFloat(const QByteArray &text)
{
    if (text == "NaN")
        return qQNaN();
    if (text == "+Inf" || text == "Inf")
        return qInf();
    if (text == "-Inf")
        return -qInf();
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!decimal.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The family a sample belongs to: histograms and summaries add suffixes.
QByteArray familyOf(const QByteArray &name, const QHash<QByteArray, QByteArray> &types)
{
    // The full name is tried first, so a gauge typed as "queue_count" stays its own family even if
    // "queue" is typed as well.
    if (types.contains(name))
        return name;
    for (const char *suffix : {"_bucket", "_sum", "_count"}) {
        if (name.endsWith(suffix)) {
            // With "rpc_seconds" typed, "rpc_seconds_bucket" loses its suffix and gives
            // "rpc_seconds". A name that leads to no typed family comes back unchanged, and
            // parse() reports it as lacking a TYPE line.
            const QByteArray base = name.chopped(qsizetype(qstrlen(suffix)));
            if (types.contains(base))
                return base;
        }
    }
    return name;
}

// Reads `{name="value",...}` from at; returns the position after "}" or -1.
qsizetype readLabels(const QByteArray &line, qsizetype at, QMap<QByteArray, QString> &labels, QString &error)
{
    // The caller must pass the position of the opening brace. An empty set "{}" skips the loop and
    // is accepted.
    ++at; // '{'
    while (at < line.size() && line[at] != '}') {
        const qsizetype equals = line.indexOf('=', at);
        if (equals < 0) {
            error = QStringLiteral("label without '='");
            return -1;
        }
        const QByteArray name = line.mid(at, equals - at);
        if (!labelName.match(QString::fromLatin1(name)).hasMatch()) {
            error = QStringLiteral("bad label name '%1'").arg(QString::fromLatin1(name));
            return -1;
        }
        if (equals + 1 >= line.size() || line[equals + 1] != '"') {
            error = QStringLiteral("label value not quoted");
            return -1;
        }
        QByteArray value;
        qsizetype i = equals + 2;
        // Bytes are gathered raw and decoded as UTF-8 only once the value is complete, so a
        // multi-byte character is never decoded in pieces. An escaped quote is consumed inside the
        // loop and therefore does not end the value.
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                value += line[i];
                continue;
            }
            // A backslash as the last byte of the line leaves i at the end, which the check after
            // the loop reports as an unterminated value.
            if (++i >= line.size())
                break;
            if (line[i] == '\\')
                value += '\\';
            else if (line[i] == '"')
                value += '"';
            else if (line[i] == 'n')
                value += '\n';
            else {
                error =
                    QStringLiteral("unknown escape \\%1 in a label value").arg(QChar::fromLatin1(line[i]));
                return -1;
            }
        }
        if (i >= line.size()) {
            error = QStringLiteral("unterminated label value");
            return -1;
        }
        // Checked before the insert because QMap::insert() would silently replace the first value.
        if (labels.contains(name)) {
            error = QStringLiteral("label '%1' twice").arg(QString::fromLatin1(name));
            return -1;
        }
        labels.insert(name, QString::fromUtf8(value));
        // Steps past the closing quote. A comma may be followed directly by the closing brace, so
        // {a="1",} is accepted; a line that ends here leaves the loop and is reported as not
        // closed.
        at = i + 1;
        if (at < line.size() && line[at] == ',')
            ++at;
        else if (at < line.size() && line[at] != '}') {
            error = QStringLiteral("junk after a label value");
            return -1;
        }
    }
    if (at >= line.size()) {
        error = QStringLiteral("labels not closed");
        return -1;
    }
    return at + 1;
}

} // namespace

Parsed parse(const QByteArray &text)
{
    Parsed parsed;
    // Empty text is well formed and gives an empty result. For other text the final line feed
    // makes split() yield one last empty line, which the loop skips as blank.
    if (!text.isEmpty() && !text.endsWith('\n')) {
        parsed.error = QStringLiteral("the text does not end with a line feed");
        return parsed;
    }
    QSet<QByteArray> familiesDone; // families whose samples have ended
    // The family of the latest sample; it enters familiesDone only when a sample of another family
    // follows.
    QByteArray currentFamily;
    QSet<QString> series;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QByteArray &line = lines[number];
        // Records the fault with a line number counted from 1. It returns nothing, so callers
        // write "return fail(...), parsed", where the comma runs fail() first and then returns the
        // result it changed.
        const auto fail = [&](const QString &why) {
            parsed.error =
                why + QStringLiteral(" (line %1: %2)").arg(number + 1).arg(QString::fromUtf8(line));
        };
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith('#')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() >= 3 && (words[1] == "HELP" || words[1] == "TYPE")) {
                const QByteArray &name = words[2];
                if (!metricName.match(QString::fromLatin1(name)).hasMatch())
                    return fail(QStringLiteral("bad metric name")), parsed;
                // HELP and TYPE lines go to separate tables, so a family may have one of each but
                // not two of the same kind.
                QHash<QByteArray, QByteArray> &table = words[1] == "HELP" ? parsed.helps : parsed.types;
                if (table.contains(name))
                    return fail(QStringLiteral("second %1 line").arg(QString::fromLatin1(words[1]))), parsed;
                if (words[1] == "TYPE") {
                    static const QSet<QByteArray> known{"counter", "gauge", "histogram", "summary",
                                                        "untyped"};
                    if (words.size() != 4 || !known.contains(words[3]))
                        return fail(QStringLiteral("bad TYPE line")), parsed;
                    if (familiesDone.contains(name) || currentFamily == name)
                        return fail(QStringLiteral("TYPE after the family's samples")), parsed;
                    if (words[3] == "counter" && !name.endsWith("_total"))
                        return fail(QStringLiteral("a counter not named _total")), parsed;
                }
                // The help text is cut from the line rather than taken from words, which would
                // lose its blanks. The 8 is the length of "# HELP " plus the blank after the name:
                // in "# HELP up Is it up" the text starts at 8 + 2 = 10.
                table.insert(name, words[1] == "HELP" ? line.mid(8 + name.size()) : words[3]);
            }
            continue;
        }
        Sample sample;
        qsizetype at = 0;
        while (at < line.size() && line[at] != '{' && line[at] != ' ')
            ++at;
        sample.name = line.left(at);
        if (!metricName.match(QString::fromLatin1(sample.name)).hasMatch())
            return fail(QStringLiteral("bad metric name")), parsed;
        if (at < line.size() && line[at] == '{') {
            QString why;
            at = readLabels(line, at, sample.labels, why);
            if (at < 0)
                return fail(why), parsed;
        }
        if (at >= line.size() || line[at] != ' ')
            return fail(QStringLiteral("no blank before the value")), parsed;
        // Splitting "5 1700" gives two words: the value and, where the format puts a timestamp, a
        // second one that is not kept. A doubled blank before the value makes rest[0] empty, which
        // goFloat() refuses.
        const QList<QByteArray> rest = line.mid(at + 1).split(' ');
        if (rest.size() > 2)
            return fail(QStringLiteral("junk after the value")), parsed;
        const std::optional<double> value = goFloat(rest[0]);
        if (!value)
            return fail(QStringLiteral("value not a float")), parsed;
        sample.value = *value;
        const QByteArray family = familyOf(sample.name, parsed.types);
        if (!parsed.types.contains(family))
            return fail(QStringLiteral("sample without a TYPE line before it")), parsed;
        // With samples of families a, b, a, the second line closes a and the third fails because a
        // is closed. The _bucket, _sum and _count samples of one histogram share a family, so
        // moving between them closes nothing.
        if (family != currentFamily) {
            if (familiesDone.contains(family))
                return fail(QStringLiteral("the family's samples are not together")), parsed;
            if (!currentFamily.isEmpty())
                familiesDone.insert(currentFamily);
            currentFamily = family;
        }
        // The labels come out of the QMap sorted by name, so up{a="1",b="2"} and up{b="2",a="1"}
        // build the same key and count as one series. The sample's number is not part of the key.
        QString key = QString::fromLatin1(sample.name);
        for (auto it = sample.labels.cbegin(); it != sample.labels.cend(); ++it)
            key += u'\x1f' + QString::fromLatin1(it.key()) + u'=' + it.value();
        if (series.contains(key))
            return fail(QStringLiteral("the same series twice")), parsed;
        series.insert(key);
        parsed.samples.append(sample);
    }
    return parsed;
}

// The label set must match as a whole: with the default empty labels only a sample without labels
// is found, not one that has extra ones. No match and more than one match both give an absent
// result.
std::optional<double> value(const Parsed &parsed, const QByteArray &name,
                            const QMap<QByteArray, QString> &labels)
{
    std::optional<double> found;
    for (const Sample &sample : parsed.samples) {
        if (sample.name == name && sample.labels == labels) {
            if (found)
                return std::nullopt;
            found = sample.value;
        }
    }
    return found;
}

// Blocks the caller for up to 10 seconds while promtool starts and up to 30 more while it runs.
QString promtoolProblems(const QByteArray &text)
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        return QStringLiteral(
            "promtool is not installed: it comes with Debian's 'prometheus' package "
            "(apt-get install --no-install-recommends prometheus, or scripts/bootstrap test)");
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!check.waitForStarted(10000))
        return QStringLiteral("promtool did not start");
    check.write(text);
    // promtool reads its standard input to the end, so without closing the channel it would keep
    // waiting and the call would time out.
    check.closeWriteChannel();
    if (!check.waitForFinished(30000))
        return QStringLiteral("promtool did not finish");
    // The exit code means something only after a normal exit, so a crash counts as a failure
    // whatever the code.
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return {};
    // Both outputs go into one arg() call, which fills %2 and %3 together; in separate calls a
    // "%3" within the first output would be replaced as well.
    return QStringLiteral("promtool check metrics failed (%1): %2%3")
        .arg(check.exitCode())
        .arg(QString::fromUtf8(check.readAllStandardOutput()),
             QString::fromUtf8(check.readAllStandardError()));
}

} // namespace Exposition
