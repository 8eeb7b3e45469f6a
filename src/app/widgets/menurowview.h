// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QWidget>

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

private:
    QSize m_frame;
    int m_redrawRequests = 0;
};

// Gives the menu's views their roles and values for assistive technology.
QAccessibleInterface *menuRowViewAccessible(const QString &className, QObject *object);
