// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"
#include "app/widgets/menurowview.h"

// An information row of the menu: one line of styled text.
class StyledRowView final : public MenuRowView
{
    Q_OBJECT

public:
    explicit StyledRowView(QWidget *parent = nullptr);

    void configure(const StyledText &text);
    const StyledText &text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StyledText m_text;
};
