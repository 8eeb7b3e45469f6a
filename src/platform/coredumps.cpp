// SPDX-License-Identifier: MIT
#include "platform/coredumps.h"

#include <cstring>
#include <sys/resource.h>

// Sets both the soft and the hard core size limit to zero, so an unprivileged process cannot raise
// them again.
void keepSecretsOutOfCoreDumps(const char *coreDumpsVariable)
{
    if (coreDumpsVariable && std::strcmp(coreDumpsVariable, "1") == 0)
        return;
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}
