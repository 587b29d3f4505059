// The filter's platform side on Windows: the caller-cleans convention of
// every export (32-bit Windows; 64-bit Windows has one convention), the
// DLL's own load entry, and the ProcRecord and stream reader blocks taken
// from and given back to the process heap.  Windows builds only (run under
// Wine on Linux).
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "interface/proc_record.h"
#include "testing/memory_file.h"
#include "test_support.h"

using namespace dedo;
using test::Api;

namespace {

// Whether a busy block of the process heap starts at p.  Walks the heap
// rather than asking HeapSize, which may not fail cleanly for a freed block.
bool IsProcessHeapBlock(const void *p) {
    HANDLE heap = GetProcessHeap();
    bool found = false;
    PROCESS_HEAP_ENTRY entry = {};
    if (!HeapLock(heap)) return false;
    while (!found && HeapWalk(heap, &entry))
        found = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.lpData == p;
    HeapUnlock(heap);
    return found;
}

#if defined(__i386__)
// One call made by hand: five argument words pushed, the routine called,
// and the bytes of them still on the stack afterwards.  A caller-cleans
// routine leaves all 20; one that removes its own arguments leaves fewer.
// The compiler cannot hide the difference here as it can in a C call.
struct HandCall {
    const void *fn;
    uint32_t args[5];
    uint32_t answer;
};

uint32_t BytesLeftOnStack(HandCall &c) {
    uint32_t before, after;
    __asm__ volatile(
        "movl %%esp, %0\n\t"
        "pushl 20(%2)\n\t"
        "pushl 16(%2)\n\t"
        "pushl 12(%2)\n\t"
        "pushl 8(%2)\n\t"
        "pushl 4(%2)\n\t"
        "call *(%2)\n\t"
        "movl %%eax, 24(%2)\n\t"
        "movl %%esp, %1\n\t"
        "movl %0, %%esp\n\t"
        : "=&S"(before), "=&D"(after)
        : "b"(&c)
        : "eax", "ecx", "edx", "memory", "cc");
    return before - after;
}

template <typename T>
uint32_t Word(T *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
#endif

}  // namespace

#if defined(__i386__)

TEST(WindowsExports, EveryEntryPointLeavesItsArgumentsForTheCallerToRemove) {
    std::set<std::string> called;
    auto call = [&](const char *name, std::initializer_list<uint32_t> args) {
        HandCall c = {Api().Symbol(name), {}, 0};
        EXPECT_NE(c.fn, nullptr) << name;
        if (c.fn == nullptr) return 0u;
        uint32_t *a = c.args;
        for (uint32_t w : args) *a++ = w;
        EXPECT_EQ(BytesLeftOnStack(c), 20u) << name;
        called.insert(name);
        return c.answer;
    };

    VwEntry table[DEDO_ENTRIES_MAX] = {};
    EXPECT_EQ(call("VwGetRtns", {Word(table), 29}), Word(table));
    unsigned char info[256] = {};
    EXPECT_EQ(call("VwGetInfo", {Word(info), DEDO_INFO_SAVE_SIZE}), 1u);
    const uint32_t p = call("VwAllocProc", {});
    ASSERT_NE(p, 0u);
    uint32_t place = 0;
    call("VwLocalUp", {7, Word(&place), p});
    call("VwLocalDown", {8, Word(&place)});
    EXPECT_EQ(place, 8u);
    call("VwSetSoRtn", {DEDO_SO_BREAK, 0, p});
    call("VwSetUser", {1, 2, p});
    host::MemoryFile file("a\nb");
    const uint32_t f = Word(file.handle());
    unsigned char streamInfo[16] = {};
    EXPECT_EQ(call("VwStreamOpen", {f, 0, 0, Word(streamInfo), p}) & 0xFFFFu, 0u);
    call("VwStreamSection", {f, p});
    call("VwStreamRead", {f, p});
    unsigned char save[16] = {};
    call("VwGetData", {Word(save), p});
    call("VwSetData", {Word(save), p});
    call("VwStreamTell", {f, p});
    call("VwStreamSeek", {f, p});
    for (const char *noop : {"VwDoSpecial", "VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwStreamReadRecord"})
        call(noop, {1, 2, 3, 4, 5});
    EXPECT_EQ(call("VwStreamClose", {f, p}), f);
    call("VwFreeProc", {p});

    EXPECT_EQ(called, std::set<std::string>(std::begin(host::kExportedNames), std::end(host::kExportedNames)));
}
#endif

// The header of a PE image for machine and nothing after it: enough for a
// loader to look at, not enough to load.
std::string PeHeaderFor(uint16_t machine) {
    std::string bytes(512, '\0');
    bytes[0] = 'M', bytes[1] = 'Z', bytes[60] = 64;
    bytes.replace(64, 4, "PE\0\0", 4);
    bytes[68] = static_cast<char>(machine & 0xFF), bytes[69] = static_cast<char>(machine >> 8);
    return bytes;
}

TEST(WindowsLoading, AFileThatIsNoDllForThisWordSizeIsRefusedSayingWhy) {
#if defined(__x86_64__)
    const uint16_t other = IMAGE_FILE_MACHINE_I386;
    const std::string ours = "64-bit x86-64", theirs = "32-bit x86";
#else
    const uint16_t other = IMAGE_FILE_MACHINE_AMD64;
    const std::string ours = "32-bit x86", theirs = "64-bit x86-64";
#endif
    const struct {
        const char *name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"other.dll", PeHeaderFor(other),
         ": a " + theirs + " DLL, and this host is " + ours + ": it needs the " + ours +
             " build of the filter (error 193)"},
        {"text.dll", std::string(600, 'x'), ": not a DLL for this " + ours + " host (error 193)"},
        {"short.dll", "MZ", ": not a DLL for this " + ours + " host (error 193)"},
    };
    const auto dir = std::filesystem::temp_directory_path() /
                     ("dedo-loading-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    for (const auto &c : cases) {
        const std::string path = (dir / c.name).string();
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        host::FilterApi api;
        std::string error;
        EXPECT_FALSE(host::LoadFilter(path, api, error)) << c.name;
        EXPECT_EQ(error, "cannot load " + path + c.message);
    }
    std::filesystem::remove_all(dir);
}

TEST(WindowsLoadEntry, AnswersOneToEveryNotification) {
    const HMODULE module = static_cast<HMODULE>(Api().handle);
    ASSERT_NE(module, nullptr);
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    ASSERT_NE(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    using Entry = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    const Entry entry = reinterpret_cast<Entry>(
        reinterpret_cast<UINT_PTR>(base + nt->OptionalHeader.AddressOfEntryPoint));
    const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH};
    for (DWORD reason : reasons) {
        EXPECT_EQ(entry(module, reason, nullptr), TRUE) << "reason " << reason;
        EXPECT_EQ(entry(module, reason, reinterpret_cast<LPVOID>(1)), TRUE) << "reason " << reason;
    }
    // The entry did no work: the filter still runs.
    EXPECT_EQ(test::Calls("ok"), "[88]ok[5:2]");
}

TEST(WindowsHeap, RecordAndReaderAreProcessHeapBlocksUntilReleased) {
    host::MemoryFile file("ab");
    file.logging = false;  // nothing but the filter touches the heap below
    unsigned char info[16] = {};

    ProcRecord *p = Api().allocProc();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsProcessHeapBlock(p));
    EXPECT_EQ(p->allocBase, p);

    ASSERT_EQ(Api().streamOpen(file.handle(), 0, 0, info, p), 0);
    ByteReader *reader = p->reader;
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(IsProcessHeapBlock(reader));

    EXPECT_EQ(Api().streamClose(file.handle(), p), file.handle());
    EXPECT_FALSE(IsProcessHeapBlock(reader));
    EXPECT_TRUE(IsProcessHeapBlock(p));

    Api().freeProc(p);
    EXPECT_FALSE(IsProcessHeapBlock(p));
}

#endif
