// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target asserts about what the code under test returned.
// A broken one aborts, so libFuzzer keeps the input as a crash.
inline void fuzzRequire(bool holds, const char *property)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}
