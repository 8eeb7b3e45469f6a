// SPDX-License-Identifier: MIT
#pragma once

#include "platform/loginitem.h"

// A login item kept in memory; the owner can make the next changes fail.
class HeadlessLoginItem final : public LoginItem
{
public:
    bool isEnabled() const override { return m_enabled; }
    std::optional<QString> registerItem() override { return change(true); }
    std::optional<QString> unregisterItem() override { return change(false); }

    void setFailure(std::optional<QString> error) { m_failure = std::move(error); }

private:
    std::optional<QString> change(bool enabled)
    {
        if (m_failure)
            return m_failure;
        m_enabled = enabled;
        return std::nullopt;
    }

    bool m_enabled = false;
    std::optional<QString> m_failure;
};
