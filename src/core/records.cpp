// SPDX-License-Identifier: MIT
#include "core/records.h"

#include <algorithm>

// Completion plus uncached prompt tokens; cached above prompt adds zero.
double Req::fresh() const
{
    return completion + std::max(prompt - cached, 0.0);
}
