// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"
#include "app/widgets/menurowview.h"

#include <QList>

#include <optional>

// The most-used models of the selected range, one per row under a header.
// Hidden while it has neither. A row's figures after its column gap start in
// one column, right of the widest name.
class TopModelsView final : public MenuRowView
{
    Q_OBJECT

public:
    explicit TopModelsView(QWidget *parent = nullptr);

    void configure(const std::optional<StyledText> &header, const QList<StyledText> &rows);

    const StyledText &headerAttr() const { return m_headerAttr; }
    const QList<StyledText> &rowAttrs() const { return m_rowAttrs; }
    bool contentHidden() const { return m_contentHidden; }
    QString accessibleValue() const override;
    // Where the figures of every row start, in the view's coordinates.
    qreal figuresColumn() const;

signals:
    // The menu shows or hides the row that holds the view.
    void contentHiddenChanged(bool hidden);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StyledText m_headerAttr;
    QList<StyledText> m_rowAttrs;
    bool m_contentHidden = false;
};
