// SPDX-License-Identifier: MIT
#include "simcatalog.h"

#include <QCryptographicHash>

#include <algorithm>

namespace SimCatalog {

const QList<SimModel> &models()
{
    // One local model carries no price: the proxy logs its spend as 0.0.
    static const QList<SimModel> table{
        {QStringLiteral("claude-sonnet-4-5"), QStringLiteral("anthropic"), 0.35, 3.0, 0.30, 15.0, 0.75},
        {QStringLiteral("claude-haiku-4-5"), QStringLiteral("anthropic"), 0.20, 1.0, 0.10, 5.0, 0.6},
        {QStringLiteral("gpt-4.1-mini"), QStringLiteral("openai"), 0.12, 0.40, 0.10, 1.60, 0.4},
        {QStringLiteral("gpt-4.1-nano"), QStringLiteral("openai"), 0.08, 0.10, 0.025, 0.40, 0.3},
        {QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini"), 0.15, 0.30, 0.075, 2.50, 0.3},
        {QStringLiteral("qwen3-coder-local"), QStringLiteral("hosted_vllm"), 0.10, 0, 0, 0, 0},
    };
    return table;
}

const QList<SimKey> &keys()
{
    static const QList<SimKey> table{
        {QStringLiteral("web-app"), 0.4},
        {QStringLiteral("ci-runner"), 0.25},
        {QStringLiteral("alice-laptop"), 0.25},
        {QString(), 0.1},
    };
    return table;
}

const QList<SimAgent> &agents()
{
    // "curl" has no "/": the proxy then adds no user-agent tags.
    static const QList<SimAgent> table{
        {QStringLiteral("claude-cli/2.4.1 (external, cli)"), 0.35},
        {QStringLiteral("OpenAI/Python 1.99.1"), 0.25},
        {QStringLiteral("AsyncAnthropic/Python 0.64.0"), 0.15},
        {QStringLiteral("curl"), 0.05},
        {QString(), 0.2},
    };
    return table;
}

SimModel model(const QString &name)
{
    const auto &table = models();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const SimModel &m) { return m.name == name; });
    if (found != table.end())
        return *found;
    QString provider = QStringLiteral("openai");
    if (name.contains(QLatin1StringView("claude")))
        provider = QStringLiteral("anthropic");
    else if (name.contains(QLatin1StringView("gemini")))
        provider = QStringLiteral("gemini");
    return SimModel{name, provider, 0, 0, 0, 0, 0};
}

double spend(const SimModel &model, double prompt, double cached, double completion)
{
    const double fresh = std::max(prompt - cached, 0.0);
    return (fresh * model.inputPerMillion + cached * model.cacheReadPerMillion +
            completion * model.outputPerMillion) /
           1e6;
}

QString keyHash(const QString &alias)
{
    const QByteArray key = "sk-sim-" + alias.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

} // namespace SimCatalog
