// Loading the filter the way a host does: open the shared library, look up
// its 20 exported names, and fill an entry-point table through VwGetRtns;
// and the two host-side values every host here shares: the position
// record's bytes and the second user word.
#ifndef DEDO_HOST_FILTER_API_H
#define DEDO_HOST_FILTER_API_H

#include <array>
#include <cstdint>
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

// The 16 bytes of the position record (VwGetData, VwSetData).
using SaveBytes = std::array<uint8_t, DEDO_SAVE_RECORD_SIZE>;
// The 16 bytes with their fields, for messages and traces.
std::string DescribeSave(const SaveBytes &save);

// The second user word (VwSetUser) that the hosts here pass and that every
// routine call must carry back; the first is the host object's address.
constexpr uintptr_t kUserWord2 = 0xD3D0u;

}  // namespace dedo::host

#endif
