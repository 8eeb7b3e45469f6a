// SPDX-License-Identifier: MIT
#include "core/displaytext.h"

namespace {

// Cleans and lays out text for display. Both cleaning functions pass through one filter that drops
// control and bidirectional characters; the label form then looks for right-to-left letters in
// what is left and encloses such text in an isolate pair. Cutting and wrapping filter nothing, and
// measure in UTF-16 units.
constexpr char16_t firstStrongIsolate = u'\u2068';
constexpr char16_t popDirectionalIsolate = u'\u2069';

bool bidiControl(char16_t c)
{
    return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') ||
           (c >= u'\u2066' && c <= u'\u2069');
}

QString withoutControls(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || bidiControl(c.unicode()))
            continue;
        result += c;
    }
    return result;
}

bool holdsRightToLeft(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Joins a surrogate pair into one code point, since right-to-left scripts outside the
        // basic plane show their direction only that way.
        const char32_t code = text[i].isHighSurrogate() && i + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                  : text[i].unicode();
        const QChar::Direction direction = QChar::direction(code);
        if (direction == QChar::DirR || direction == QChar::DirAL)
            return true;
    }
    return false;
}

} // namespace

QString DisplayText::forTerminal(const QString &text)
{
    return withoutControls(text);
}

QString DisplayText::isolatedLabel(const QString &text)
{
    // Filtering comes first, so a closing isolate inside the label cannot end the pair added
    // below.
    const QString plain = withoutControls(text);
    if (!holdsRightToLeft(plain))
        return plain;
    return QChar(firstStrongIsolate) + plain + QChar(popDirectionalIsolate);
}

QString DisplayText::cut(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    // One place is kept for the ellipsis: "abcdef" cut to 4 gives "abc…".
    qsizetype end = max - 1;
    if (end > 0 && text[end - 1].isHighSurrogate())
        --end; // never split a surrogate pair
    return text.left(end) + QStringLiteral("…");
}

QStringList DisplayText::wrapped(const QString &text, int width)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the joining space. An overlong first word finds the line empty, so no blank
        // line precedes it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += line.isEmpty() ? word : u' ' + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}
