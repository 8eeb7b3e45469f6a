// SPDX-License-Identifier: MIT
#include "platform/linux/traystatusitem.h"

#include "platform/linux/titleicon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>

TrayStatusItem::TrayStatusItem(QObject *parent) : QObject(parent), m_tray(this)
{
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            performClick();
    });
    StatusTitle idle;
    idle.text = QStringLiteral("idle");
    idle.plain = idle.text;
    setTitle(idle);
    m_tray.show();
}

void TrayStatusItem::setTitle(const StatusTitle &title)
{
    m_title = title;
    // Draw every size a panel may ask for, at the screen's pixel ratio, so the icon stays sharp.
    const qreal ratio =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(TitleIcon::render(title, side, ratio)));
    m_tray.setIcon(icon);
    applyToolTip();
}

void TrayStatusItem::setToolTip(const QString &toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    applyToolTip();
}

void TrayStatusItem::setAccessibility(const QString &, const QString &)
{
    // The tray protocols carry no accessible name or value of their own, and
    // the tooltip already reads as the title and its explanation.
}

void TrayStatusItem::applyToolTip()
{
    QString text = m_title.plain;
    if (!m_toolTip.isEmpty())
        text += u'\n' + m_toolTip;
    if (text != m_tray.toolTip())
        m_tray.setToolTip(text);
}

void TrayStatusItem::performClick()
{
    emit clicked();
    popUpMenu();
}

bool TrayStatusItem::hasButton() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayStatusItem::setMenu(QMenu *menu)
{
    m_menu = menu;
    m_tray.setContextMenu(menu);
}

void TrayStatusItem::popUpMenu()
{
    if (!m_menu)
        return;
    const QRect geometry = m_tray.geometry();
    m_menu->popup(geometry.isValid() ? geometry.bottomLeft() : QCursor::pos());
}
