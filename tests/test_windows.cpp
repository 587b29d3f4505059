// The filter's platform side on Windows: the DLL's own load entry, and the
// ProcRecord and stream reader blocks taken from and given back to the
// process heap.  Windows builds only (run under Wine on Linux).
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>

#include "interface/proc_record.h"
#include "memory_file.h"
#include "test_support.h"

using namespace dedo;

namespace {

const host::FilterApi &Api() { return test::Filter(); }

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

}  // namespace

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
