// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A reader of the Prometheus text exposition format (0.0.4) strict enough to
// catch what a scraper would reject or misread: every sample's family typed
// before it and kept together, label values with only the three escapes,
// values that Go's float syntax reads, no series twice, counters named _total.
namespace Exposition {

struct Sample
{
    QByteArray name;
    QMap<QByteArray, QString> labels;
    double value = 0;
};

struct Parsed
{
    QList<Sample> samples;
    QHash<QByteArray, QByteArray> types; // family name -> "gauge", "counter", ...
    QHash<QByteArray, QByteArray> helps;
    QString error; // empty when the text is well formed; else the first fault and its line
};

Parsed parse(const QByteArray &text);

// The value of the one sample with this name and these labels.
std::optional<double> value(const Parsed &parsed, const QByteArray &name,
                            const QMap<QByteArray, QString> &labels = {});

// `promtool check metrics` on the text: empty when it passes, else why not.
// Missing promtool is a failure, with the package that provides it.
QString promtoolProblems(const QByteArray &text);

} // namespace Exposition
