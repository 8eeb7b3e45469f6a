// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The reader of shell-style env files ("export NAME=value # comment").
// The first line naming the key decides, even when its value is empty.
// Lines may end in LF or CR LF. Contents that are not valid UTF-8 give nothing.
std::optional<QString> envValue(const QByteArray &contents, QStringView keyName);
