// Loading the filter the way a host does: open the shared library, look up
// its 20 exported names, and fill an entry-point table through VwGetRtns.
#ifndef DEDO_HOST_FILTER_API_H
#define DEDO_HOST_FILTER_API_H

#include <string>

#include "dedofields.h"

namespace dedo::host {

struct FilterApi {
    void *handle = nullptr;
    std::string path;

    // Bound by name.
    VwGetRtnsFn getRtns = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwLocalDownFn localDown = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwSetUserFn setUser = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamSectionFn streamSection = nullptr;
    VwStreamReadFn streamRead = nullptr;
    VwStreamTellFn streamTell = nullptr;
    VwStreamSeekFn streamSeek = nullptr;
    VwStreamCloseFn streamClose = nullptr;
    VwDoSpecialFn doSpecial = nullptr;
    VwDoSpecialFn getSectionDataFunc = nullptr;
    VwDoSpecialFn setSectionDataFunc = nullptr;
    VwDoSpecialFn streamReadRecord = nullptr;

    // Filled by VwGetRtns with the newest interface version.
    VwEntry table[DEDO_ENTRIES_MAX] = {};

    // Look up any exported name (for test-only hooks); null when absent.
    void *Symbol(const char *name) const;
};

// The 20 names the library exports.
extern const char *const kExportedNames[20];

// Load the library at path, bind every entry point and fill the table.
// Answers false with a one-line reason in error.
bool LoadFilter(const std::string &path, FilterApi &api, std::string &error);
void UnloadFilter(FilterApi &api);

// The interface version the host asks for: the newest, which fills all 33
// slots.
enum { kInterfaceVersion = DEDO_RTNS_VERSION };

}  // namespace dedo::host

#endif
