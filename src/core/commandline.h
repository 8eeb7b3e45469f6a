// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <optional>

// What the process was asked to do. Arguments are compared as whole,
// case-sensitive words.
enum class RunMode
{
    exportCsv,            // "--export-csv" appears anywhere; the first one decides
    dashboardUrl,         // "--dashboard-url" appears, before any "--rotate-dashboard-token", and no export
    rotateDashboardToken, // "--rotate-dashboard-token" appears, before any "--dashboard-url", and no export
    once,                 // "--once" appears and none of the modes above applies
    normal,               // none: the tray (or headless) monitor
};

struct LaunchOptions
{
    RunMode mode = RunMode::normal;
    // The word right after the first "--export-csv", whatever it looks like.
    std::optional<QString> exportPath;
    bool headless = false; // "--headless": no tray even when a display exists
    bool demo = false;     // "--demo": run against the built-in simulated proxy
    bool help = false;     // "--help" or "-h"
    bool version = false;  // "--version"
    // "--json": the once report as one JSON document, or one JSON line per
    // title change in headless mode. Meaningless in any other mode.
    bool json = false;
    // "--plain": the CSV without its comment lines, the header row first.
    // Meaningful with "--export-csv" only (where the path may itself be "--plain").
    bool plain = false;
    // The first word that starts with "--" and is none of the options above
    // (in export mode: other than the path). Qt's own options ("-platform",
    // "-session" from a session manager) have one dash and pass.
    std::optional<QString> unknownOption;
    // A mode that does not run the monitor: the store reads synchronously, no dashboard.
    bool commandLineMode() const { return mode != RunMode::normal; }
    // "--json" given where it has no meaning: export or the tray.
    bool jsonMisplaced() const
    {
        return json && mode != RunMode::once && !(mode == RunMode::normal && headless);
    }
    // "--plain" given without an export.
    bool plainMisplaced() const { return plain && mode != RunMode::exportCsv; }
};

// arguments[0] is the program path; it takes part in the scan like any other word.
LaunchOptions parseCommandLine(const QStringList &arguments);

QString usageText();
