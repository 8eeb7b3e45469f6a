// SPDX-License-Identifier: MIT
#include "platform/headless/headlessstatusitem.h"

HeadlessStatusItem::HeadlessStatusItem(FILE *out, QObject *parent) : QObject(parent), m_out(out)
{}

void HeadlessStatusItem::setTitle(const StatusTitle &title)
{
    m_title = title;
    if (!m_out)
        return;
    // Terminals and pipes take UTF-8; the glyphs are part of the title.
    const QString line =
        title.problem.isEmpty() ? title.plain : title.plain + QStringLiteral(" · ") + title.problem;
    std::fputs((line + u'\n').toUtf8().constData(), m_out);
    std::fflush(m_out);
}

void HeadlessStatusItem::setAccessibility(const QString &label, const QString &value)
{
    m_accessibilityLabel = label;
    m_accessibilityValue = value;
}
