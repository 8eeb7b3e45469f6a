// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

// This process's resource use as the kernel reports it (Linux /proc). A
// figure that cannot be read is absent rather than a guess.
struct ProcessFigures
{
    std::optional<double> residentMemoryBytes;
    std::optional<double> virtualMemoryBytes;
    std::optional<double> cpuSeconds; // user and system time
    std::optional<double> openFds;
    std::optional<double> maxFds;           // the soft limit
    std::optional<double> startTimeSeconds; // since 1970-01-01 00:00 UTC
};

ProcessFigures readProcessFigures();
