// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QColor>
#include <QWidget>

class QPainter;

// A custom row of the tray menu. Its frame grows to fit new content and
// never shrinks while the menu is open, so the menu does not jump; it asks
// for a repaint only when its content changed.
class MenuRowView : public QWidget
{
    Q_OBJECT

public:
    explicit MenuRowView(QWidget *parent = nullptr);

    QSize sizeHint() const override { return m_frame; }
    QSize minimumSizeHint() const override { return m_frame; }
    // How many times the view asked to be repainted.
    int redrawRequests() const { return m_redrawRequests; }

    // Does what a click on the row does, for the keyboard: the menu stays
    // open, as it does for the click. False for a row that does nothing.
    virtual bool actInPlace() { return false; }

    // For screen readers.
    virtual QAccessible::Role accessibleRole() const { return QAccessible::StaticText; }
    virtual QString accessibleValue() const { return {}; }

signals:
    // The frame grew; the menu lays its rows out again.
    void grew();

protected:
    // Enlarges the frame to at least size.
    void growTo(const QSize &size);
    void markForRedraw();
    // Whether the menu holding the view has it as its current entry, from the
    // keyboard or the mouse; only a row that can be chosen ever is.
    bool isCurrentEntry() const;
    // What the view's text is drawn on: the menu's background, tinted while
    // the view is the current entry; the palette's window outside a menu.
    QColor backdrop() const;
    // Shows that the view is the current entry, as a menu shows its highlighted
    // command: a tint of the palette's highlight, framed in it. Nothing otherwise.
    void drawCurrentEntryMark(QPainter &painter) const;

private:
    QSize m_frame;
    int m_redrawRequests = 0;
};

// Gives the menu's views their roles and values for assistive technology.
QAccessibleInterface *menuRowViewAccessible(const QString &className, QObject *object);
