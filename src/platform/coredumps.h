// SPDX-License-Identifier: MIT
#pragma once

// A core dump holds the process's memory, the proxy key and the requests'
// Authorization headers among it. Unless VELVORA_CORE_DUMPS is "1" (for
// debugging a crash), the process and its children write none: the core
// size limit is set to zero, which the kernel and the crash collectors of
// the desktop (systemd-coredump, apport) honour.
void keepSecretsOutOfCoreDumps(const char *coreDumpsVariable);
