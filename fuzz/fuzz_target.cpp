// The libFuzzer entry point of one target, chosen at build time by
// DEDO_FUZZ_TARGET.  The filter is loaded once, as a host loads it, from
// $DEDO_FILTER or the build's own library; a broken property aborts, so
// that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/filter_api.h"
#include "targets.h"

static dedo::host::FilterApi g_api;
static const dedo::fuzz::Target *g_target = nullptr;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *env = std::getenv("DEDO_FILTER");
    std::string error;
    if (!dedo::host::LoadFilter(env && *env ? env : DEDO_LIBRARY_PATH, g_api, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    g_target = dedo::fuzz::FindTarget(DEDO_FUZZ_TARGET);
    if (g_target == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string failure = g_target->check(g_api, data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "dedo fuzz %s: property broken: %s\n", g_target->name, failure.c_str());
        std::abort();
    }
    return 0;
}
