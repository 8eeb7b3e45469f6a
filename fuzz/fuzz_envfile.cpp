// SPDX-License-Identifier: MIT
// An env file's contents, searched for the proxy key.

#include "core/envfile.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>

// Passes arbitrary bytes to envValue and checks what it finds: a value must be non-empty, hold no
// newline and come from contents that name the key. Finding none is a valid result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray contents(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> value = envValue(contents, u"LITELLM_API_KEY");
    if (!value)
        return 0;
    fuzzRequire(!value->isEmpty(), "a key found is not empty");
    fuzzRequire(!value->contains(u'\n'), "a key never spans lines");
    fuzzRequire(contents.contains("LITELLM_API_KEY"), "a key comes from a line that names it");
    return 0;
}
