// SPDX-License-Identifier: MIT
#pragma once

#include "core/commandline.h"

// Runs the monitor (tray, headless or once mode) until it ends; returns the
// process's exit status.
int runApplication(int &argc, char **argv, const LaunchOptions &options);
