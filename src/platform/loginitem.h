// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// Whether the desktop starts the program when the user logs in.
class LoginItem
{
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // Each returns the error text when the change could not be made.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    // What logging in will start, in a sentence for the menu; empty when there is nothing to say.
    virtual QString description() const { return {}; }
};
