// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// The live requests ordered by when they ended. A display tick's window lies
// in the last minutes of the hour the store keeps, so walking from the
// window's start touches a few hundred requests instead of tens of thousands.
// Each request also carries small numbers for its source and model, so totals
// can be grouped into an array instead of hashing two texts per request.
// The owner keeps it in step with its own records.
class ReqsByEnd
{
public:
    struct Entry
    {
        Req req;
        int source = 0;  // label number of req.source
        int model = 0;   // label number of req.model
        quint64 seq = 0; // order of insertion, among equal ends
    };
    // Where an inserted request stands: found again by halving, however
    // many requests share its end.
    struct Handle
    {
        Instant end = 0;
        quint64 seq = 0;
    };
    // Kept in one array sorted by end: the tick walks every request of the
    // last minutes, and nodes scattered over the heap cost a cache miss each.
    using Entries = std::vector<Entry>;
    using Range = std::pair<Entries::const_iterator, Entries::const_iterator>;

    // The stored copy, whose texts are shared with the labels, and its handle;
    // the copy is valid until the next call. Equal ends keep the order they
    // came in, so a request goes after every other of its end: the cost does
    // not grow with how many share it.
    std::pair<Handle, const Req *> insert(const Req &req);
    void remove(const Handle &handle);
    // The same for many at once, in one pass over the array.
    void removeAll(std::vector<Handle> handles);

    // The requests that ended in [from, upTo], earliest end first.
    Range ending(Instant from, Instant upTo) const;
    std::optional<Instant> latest() const;
    // The latest end not after `at`.
    std::optional<Instant> latestBy(Instant at) const;
    qsizetype size() const { return qsizetype(m_entries.size()); }

    // Label numbers run below labelCount(); a number is reused once no request
    // carries its label any more.
    int labelCount() const { return int(m_labels.size()); }
    const QString &label(int number) const { return m_labels[size_t(number)].text; }

private:
    struct Label
    {
        QString text;
        int uses = 0;
    };
    // A text as it last came in and the label it stands for.
    struct Recent
    {
        QString text;
        int number = -1;
    };

    int acquire(const QString &text);
    int acquireByText(const QString &text);
    Recent &recentSlot(const QString &text);
    void release(int number);

    // Sorts the requests inserted out of order into place.
    void settle() const;

    // Sorted by end up to m_sorted; requests inserted out of order wait
    // after it until the next read, so a poll that brings thousands of
    // them (the first reads of a busy proxy come newest first) costs one
    // merge instead of moving the whole array for each.
    mutable Entries m_entries;
    mutable size_t m_sorted = 0;
    std::vector<Label> m_labels;
    QHash<QString, int> m_labelNumbers;
    std::vector<int> m_freeNumbers;
    // The requests of a page share their source and model texts, so most
    // texts come again as the very same string: found here by where the
    // string lies, they need no hashing. A label given up leaves this table.
    std::array<Recent, 64> m_recent;
    quint64 m_nextSeq = 0;
};
