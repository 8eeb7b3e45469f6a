// SPDX-License-Identifier: MIT
#include "core/envfile.h"

#include <QList>
#include <QStringDecoder>

namespace {

// Blanks, tabs and the other Unicode space separators; line breaks are not trimmed.
bool isInlineSpace(QChar c)
{
    // A tab is a control character by category, not a space separator, so it needs its own test.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimInline(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isInlineSpace(text[first]))
        ++first;
    while (last > first && isInlineSpace(text[last - 1]))
        --last;
    return text.sliced(first, last - first);
}

QString valueText(QStringView raw)
{
    QStringView value = trimInline(raw);
    if (value.startsWith(u'"') || value.startsWith(u'\'')) {
        const QChar quote = value.front();
        value = value.sliced(1);
        // The first matching quote ends the value, with no escapes; whatever follows it is
        // dropped, and a # between the quotes is kept.
        const qsizetype closing = value.indexOf(quote);
        if (closing >= 0)
            value = value.first(closing);
        return value.toString();
    }
    // A # opens a comment only after a blank: a#b #c gives a#b.
    const qsizetype comment = value.indexOf(u" #");
    if (comment >= 0)
        value = trimInline(value.first(comment));
    return value.toString();
}

} // namespace

std::optional<QString> envValue(const QByteArray &contents, QStringView keyName)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy; storing its result in a QString runs it, which must happen before
    // hasError() is asked.
    QString text = decoder.decode(contents);
    if (decoder.hasError())
        return std::nullopt;
    // A byte order mark is not an inline space, so it would stay attached to the first name and
    // prevent a match.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        // Must precede the trimming, which does not remove a carriage return and would stop at it.
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = trimInline(line);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u"export ") || line.startsWith(u"export\t"))
            line = trimInline(line.sliced(7));
        // The first equals sign splits the line, so A=b=c has the value b=c.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        if (trimInline(line.first(equals)) != keyName)
            continue;
        QString value = valueText(line.sliced(equals + 1));
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}
