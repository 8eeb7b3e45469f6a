// SPDX-License-Identifier: MIT
#include "platform/freememory.h"

#if defined(VELVORA_JEMALLOC)
#include <jemalloc/jemalloc.h>

#include <string>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

void returnFreeMemory()
{
#if defined(VELVORA_JEMALLOC)
    // jemalloc returns unused pages as it allocates; this also covers the
    // quiet hours when nothing is allocated, such as a proxy that is down.
    static const std::string purgeAll = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    mallctl(purgeAll.c_str(), nullptr, nullptr, nullptr, 0);
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}
