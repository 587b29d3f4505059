// Library loading with dlopen/dlsym (LoadLibrary/GetProcAddress on Windows),
// and the position record in words.
#include "library/filter_api.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace dedo::host {

// Opens a filter library, binds its exported functions into a FilterApi and has the library fill
// that struct's table. LoadFilter runs the steps in order: OpenLibrary, one Bind per name, then
// getRtns, and a failure at any step leaves the FilterApi empty with a reason in error. On Windows
// a refused load is explained further from the file's own PE header. DescribeSave stands apart and
// only formats bytes. LoadFilter spells the names out again, so a change to this list must be made
// there too.
const char *const kExportedNames[20] = {
    "VwGetRtns",     "VwAllocProc",     "VwFreeProc",   "VwLocalUp",    "VwLocalDown",
    "VwSetSoRtn",    "VwSetUser",       "VwGetData",    "VwSetData",    "VwGetInfo",
    "VwStreamOpen",  "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek",
    "VwStreamClose", "VwDoSpecial",     "VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwStreamReadRecord",
};

#if defined(_WIN32)
// The machine a PE file is built for (the field after "PE\0\0"), or 0 when
// the file cannot be read or is no PE image.
static uint16_t PeMachine(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    unsigned char dos[64], pe[6];
    uint16_t machine = 0;
    if (std::fread(dos, 1, sizeof dos, f) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
        // The offset of the PE header, little-endian in the last four bytes of the DOS header: 80
        // 00 00 00 gives 128. Masking the top bit keeps it from going negative in Windows' 32-bit
        // long.
        const long at = static_cast<long>(dos[60] | dos[61] << 8 | dos[62] << 16 | (dos[63] & 0x7Fu) << 24);
        // A short read or another signature leaves machine at 0, which LoadFailure takes as no PE
        // image.
        if (std::fseek(f, at, SEEK_SET) == 0 && std::fread(pe, 1, sizeof pe, f) == sizeof pe &&
            std::memcmp(pe, "PE\0\0", 4) == 0)
            machine = static_cast<uint16_t>(pe[4] | pe[5] << 8);
    }
    std::fclose(f);
    return machine;
}

static std::string MachineName(uint16_t machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386: return "32-bit x86";
        case IMAGE_FILE_MACHINE_AMD64: return "64-bit x86-64";
        case IMAGE_FILE_MACHINE_ARM64: return "64-bit ARM";
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "machine 0x%04x", machine);
            return buf;
        }
    }
}

#if defined(__x86_64__) || defined(_M_X64)
constexpr uint16_t kHostMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr uint16_t kHostMachine = IMAGE_FILE_MACHINE_I386;
#endif

// Why LoadLibrary refused path.  A DLL of another word size (or processor)
// fails as ERROR_BAD_EXE_FORMAT, like any file that is no image at all; the
// file's own header tells the two apart.
static std::string LoadFailure(const std::string &path, DWORD code) {
    std::string why = "error " + std::to_string(code);
    if (code == ERROR_BAD_EXE_FORMAT) {
        const uint16_t machine = PeMachine(path);
        // Machine 0 and the host's own machine both fall through to the general message, since
        // neither shows a mismatch to name.
        if (machine != 0 && machine != kHostMachine)
            return "a " + MachineName(machine) + " DLL, and this host is " + MachineName(kHostMachine) +
                   ": it needs the " + MachineName(kHostMachine) + " build of the filter (" + why + ")";
        return "not a DLL for this " + MachineName(kHostMachine) + " host (" + why + ")";
    }
    return why;
}
#endif

static void *OpenLibrary(const std::string &path, std::string &error) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) error = "cannot load " + path + ": " + LoadFailure(path, GetLastError());
    return reinterpret_cast<void *>(h);
#else
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
    // load and not some later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        // Asked once and kept, because dlerror clears its message when read and a second call
        // would answer null.
        const char *reason = dlerror();
        // With path ./f.so, the text "./f.so: no such file" loses its first 6 + 2 characters and
        // becomes "no such file".
        std::string why = reason ? reason : "";
        // dlerror() usually starts with the path itself; say it once.
        if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
        error = "cannot load " + path + ": " + (why.empty() ? "unknown error" : why);
    }
    return h;
#endif
}

static void *LookUp(void *handle, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// The null check matters for dlsym, where a null handle can mean a search of the whole process
// (RTLD_DEFAULT on Linux).
void *FilterApi::Symbol(const char *name) const { return handle ? LookUp(handle, name) : nullptr; }

// Fn is deduced from the member passed as out, so the cast always fits the member; nothing checks
// that the named function has that signature. On a miss out keeps its value, and error is written
// only while empty, so it names the first missing entry point.
template <typename Fn>
static bool Bind(void *handle, const char *name, Fn &out, std::string &error) {
    void *p = LookUp(handle, name);
    if (p == nullptr) {
        if (error.empty()) error = std::string("the library lacks the entry point ") + name;
        return false;
    }
    out = reinterpret_cast<Fn>(p);
    return true;
}

bool LoadFilter(const std::string &path, FilterApi &api, std::string &error) {
    // Bind relies on error being empty at the start.
    error.clear();
    // Drops the old handle without closing it: an api that is still loaded must go through
    // UnloadFilter first.
    api = FilterApi();
    api.handle = OpenLibrary(path, error);
    if (api.handle == nullptr) return false;
    api.path = path;
    void *h = api.handle;
    bool ok = Bind(h, "VwGetRtns", api.getRtns, error);
    // &= evaluates its right side even when ok is already false, so every name is looked up.
    ok &= Bind(h, "VwAllocProc", api.allocProc, error);
    ok &= Bind(h, "VwFreeProc", api.freeProc, error);
    ok &= Bind(h, "VwLocalUp", api.localUp, error);
    ok &= Bind(h, "VwLocalDown", api.localDown, error);
    ok &= Bind(h, "VwSetSoRtn", api.setSoRtn, error);
    ok &= Bind(h, "VwSetUser", api.setUser, error);
    ok &= Bind(h, "VwGetData", api.getData, error);
    ok &= Bind(h, "VwSetData", api.setData, error);
    ok &= Bind(h, "VwGetInfo", api.getInfo, error);
    ok &= Bind(h, "VwStreamOpen", api.streamOpen, error);
    ok &= Bind(h, "VwStreamSection", api.streamSection, error);
    ok &= Bind(h, "VwStreamRead", api.streamRead, error);
    ok &= Bind(h, "VwStreamTell", api.streamTell, error);
    ok &= Bind(h, "VwStreamSeek", api.streamSeek, error);
    ok &= Bind(h, "VwStreamClose", api.streamClose, error);
    ok &= Bind(h, "VwDoSpecial", api.doSpecial, error);
    ok &= Bind(h, "VwGetSectionDataFunc", api.getSectionDataFunc, error);
    ok &= Bind(h, "VwSetSectionDataFunc", api.setSectionDataFunc, error);
    ok &= Bind(h, "VwStreamReadRecord", api.streamReadRecord, error);
    if (!ok) {
        error += " (" + path + ")";
        UnloadFilter(api);
        return false;
    }
    // Called only once every name is bound; slots it doesn't fill keep the zero value from the
    // reset above.
    api.getRtns(api.table, kInterfaceVersion);
    return true;
}

void UnloadFilter(FilterApi &api) {
    if (api.handle != nullptr) {
#if defined(_WIN32)
        FreeLibrary(reinterpret_cast<HMODULE>(api.handle));
#else
        dlclose(api.handle);
#endif
    }
    // Clears the handle and every pointer into the library, so a second call does nothing more.
    // Copies of those pointers held elsewhere must not be called after this.
    api = FilterApi();
}

std::string DescribeSave(const SaveBytes &b) {
    // Reads n bytes, 4 at most, from the highest down: 34 12 at offset 8 gives 0x12, then 0x1234.
    auto le = [&b](size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
        return v;
    };
    auto hex = [](uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return std::string(buf);
    };
    std::string s;
    for (size_t i = 0; i < b.size(); i++) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
        // The spaces fall at the ends of the fields named below, which are 4, 4, 2, 2 and 4 bytes
        // long.
        if (i == 3 || i == 7 || i == 9 || i == 11) s += ' ';
    }
    return s + " (resumePos " + hex(le(0, 4)) + ", tagEndPos " + hex(le(4, 4)) + ", flags " + hex(le(8, 2)) +
           ", elementSet " + hex(le(10, 2)) + ", fieldCounter " + hex(le(12, 4)) + ")";
}

}  // namespace dedo::host
