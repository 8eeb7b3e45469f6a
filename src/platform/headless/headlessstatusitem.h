// SPDX-License-Identifier: MIT
#pragma once

#include "platform/statusitem.h"

#include <QObject>

#include <cstdio>

// The status item without a tray: it keeps what it was given and, in the
// headless mode, prints every new title as one line on standard output.
class HeadlessStatusItem final : public QObject, public StatusItem
{
    Q_OBJECT

public:
    // out: where titles are printed, or nullptr to keep them silently.
    explicit HeadlessStatusItem(FILE *out = nullptr, QObject *parent = nullptr);

    void setTitle(const StatusTitle &title) override;
    void setToolTip(const QString &toolTip) override { m_toolTip = toolTip; }
    void setAccessibility(const QString &label, const QString &value) override;
    void performClick() override { emit clicked(); }
    bool hasButton() const override { return true; }

    const StatusTitle &title() const { return m_title; }
    const QString &toolTip() const { return m_toolTip; }
    const QString &accessibilityLabel() const { return m_accessibilityLabel; }
    const QString &accessibilityValue() const { return m_accessibilityValue; }

signals:
    void clicked();

private:
    FILE *m_out;
    StatusTitle m_title;
    QString m_toolTip;
    QString m_accessibilityLabel;
    QString m_accessibilityValue;
};
