// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// The models, keys and clients of the simulated team, with the proxy's prices.
struct SimModel
{
    QString name;
    QString provider;
    double weight;          // share of the traffic
    double inputPerMillion; // US dollars per million fresh prompt tokens
    double cacheReadPerMillion;
    double outputPerMillion;
    double cacheShare; // typical part of the prompt served from the cache
};

struct SimKey
{
    QString alias; // empty: a key without an alias
    double weight;
};

struct SimAgent
{
    QString userAgent; // empty: a client that sends none
    double weight;
};

namespace SimCatalog {
const QList<SimModel> &models();
const QList<SimKey> &keys();
const QList<SimAgent> &agents();
// The model's row in the table, or a priced-at-zero entry named after it.
SimModel model(const QString &name);
// What the proxy charges for a request of that model.
double spend(const SimModel &model, double prompt, double cached, double completion);
// The sha256 hash the proxy logs instead of a key.
QString keyHash(const QString &alias);
} // namespace SimCatalog
