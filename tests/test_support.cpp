#include "test_support.h"

#include <cstdio>
#include <cstdlib>

namespace dedo::test {

static const host::FilterApi &LoadOnce(const char *env, const char *builtPath) {
    static std::string error;
    auto *api = new host::FilterApi();  // lives for the whole test program
    const char *path = std::getenv(env);
    if (!host::LoadFilter(path && *path ? path : builtPath, *api, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return *api;
}

const host::FilterApi &Filter() {
    static const host::FilterApi &api = LoadOnce("DEDO_FILTER", DEDO_LIBRARY_PATH);
    return api;
}

const host::FilterApi &FaultFilter() {
    static const host::FilterApi &api = LoadOnce("DEDO_FAULT_FILTER", DEDO_FAULT_LIBRARY_PATH);
    return api;
}

}  // namespace dedo::test
