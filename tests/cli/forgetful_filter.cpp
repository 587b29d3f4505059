// A filter that forgets part of a restored position: it forwards every
// entry point to the real library ($DEDO_REAL_FILTER) except VwSetData,
// which brings back all of the SaveRecord but fieldCounter.  dedo verify
// must catch this.  Built with DEDO_FAILING_FILTER it forgets nothing and
// instead refuses to open a stream while the file $DEDO_FAIL_FLAG exists,
// so that a running host meets a filter error when a test asks for one.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dedofields.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Real {
    void *handle;
    template <typename Fn>
    Fn Get(const char *name) {
        void *p = dlsym(handle, name);
        if (p == nullptr) std::abort();
        return reinterpret_cast<Fn>(p);
    }
};

Real &R() {
    static Real real = [] {
        const char *path = std::getenv("DEDO_REAL_FILTER");
        void *h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (h == nullptr) std::abort();
        return Real{h};
    }();
    return real;
}

}  // namespace

#if defined(DEDO_FAILING_FILTER)
EXPORT int16_t DEDO_CALL VwStreamOpen(HostFile f, uint32_t n, uint32_t u, void *i, ProcRecord *p) {
    const char *flag = std::getenv("DEDO_FAIL_FLAG");
    if (flag != nullptr && access(flag, F_OK) == 0) return -1;
    return R().Get<VwStreamOpenFn>("VwStreamOpen")(f, n, u, i, p);
}
#define DEDO_WRAPPED_ENTRY DEDO_ENTRY_STREAM_OPEN
#define DEDO_WRAPPED VwStreamOpen
#else
EXPORT void DEDO_CALL VwSetData(const void *save16, ProcRecord *proc) {
    unsigned char now[DEDO_SAVE_RECORD_SIZE];
    R().Get<VwGetDataFn>("VwGetData")(now, proc);
    std::memcpy(now, save16, 12);  // everything before fieldCounter
    R().Get<VwSetDataFn>("VwSetData")(now, proc);
}
#define DEDO_WRAPPED_ENTRY DEDO_ENTRY_SET_DATA
#define DEDO_WRAPPED VwSetData
#endif

EXPORT VwEntry *DEDO_CALL VwGetRtns(VwEntry *table, uint32_t version) {
    R().Get<VwGetRtnsFn>("VwGetRtns")(table, version);
    table[DEDO_WRAPPED_ENTRY] = DEDO_AS_ENTRY(DEDO_WRAPPED);
    return table;
}

#define FORWARD(name, Ret, params, args) \
    EXPORT Ret DEDO_CALL name params { return R().Get<name##Fn>(#name) args; }

typedef VwDoSpecialFn VwGetSectionDataFuncFn, VwSetSectionDataFuncFn, VwStreamReadRecordFn;

FORWARD(VwAllocProc, ProcRecord *, (void), ())
FORWARD(VwFreeProc, void, (ProcRecord * p), (p))
FORWARD(VwLocalUp, void, (uint32_t w, uint32_t *place, ProcRecord *p), (w, place, p))
FORWARD(VwLocalDown, void, (uint32_t w, uint32_t *place), (w, place))
FORWARD(VwSetSoRtn, void, (uint32_t id, SoRoutine r, ProcRecord *p), (id, r, p))
FORWARD(VwSetUser, void, (uintptr_t a, uintptr_t b, ProcRecord *p), (a, b, p))
FORWARD(VwGetData, void, (void *s, ProcRecord *p), (s, p))
FORWARD(VwGetInfo, uint32_t, (void *b, uint32_t q), (b, q))
#if defined(DEDO_FAILING_FILTER)
FORWARD(VwSetData, void, (const void *s, ProcRecord *p), (s, p))
#else
FORWARD(VwStreamOpen, int16_t, (HostFile f, uint32_t n, uint32_t u, void *i, ProcRecord *p), (f, n, u, i, p))
#endif
FORWARD(VwStreamSection, int16_t, (HostFile f, ProcRecord *p), (f, p))
FORWARD(VwStreamRead, int16_t, (HostFile f, ProcRecord *p), (f, p))
FORWARD(VwStreamTell, int16_t, (HostFile f, ProcRecord *p), (f, p))
FORWARD(VwStreamSeek, int16_t, (HostFile f, ProcRecord *p), (f, p))
FORWARD(VwStreamClose, HostFile, (HostFile f, ProcRecord *p), (f, p))
FORWARD(VwDoSpecial, int32_t, (void), ())
FORWARD(VwGetSectionDataFunc, int32_t, (void), ())
FORWARD(VwSetSectionDataFunc, int32_t, (void), ())
FORWARD(VwStreamReadRecord, int32_t, (void), ())
