// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"
#include "app/widgets/menurowview.h"

#include <functional>
#include <optional>

// The menu's top block: the tokens burned over the selected range, the bar
// strip and the detail line. A click anywhere cycles the range.
class SummaryBlockView final : public MenuRowView
{
    Q_OBJECT

public:
    explicit SummaryBlockView(QWidget *parent = nullptr);

    // An absent detail is empty (the block is then two lines high). Equal
    // content changes nothing.
    void configure(const StyledText &summary, const StyledText &bars,
                   const std::optional<StyledText> &detail = std::nullopt);
    void setOnCycle(std::function<void()> onCycle) { m_onCycle = std::move(onCycle); }

    const StyledText &summaryAttr() const { return m_summaryAttr; }
    const StyledText &barsAttr() const { return m_barsAttr; }
    const StyledText &detailAttr() const { return m_detailAttr; }
    QString accessibleValue() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onCycle;
    StyledText m_summaryAttr;
    StyledText m_barsAttr;
    StyledText m_detailAttr;
};
