// The library's load entry.  The platform calls it when the library is
// attached to or detached from a process or thread; the filter keeps no
// global state, so it does no work and accepts every notification.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#else

namespace dedo {

enum { kProcessDetach = 0, kProcessAttach = 1 };

static int LibraryEntry(int /*reason*/) { return 1; }

__attribute__((constructor)) static void LibraryAttach() { (void)LibraryEntry(kProcessAttach); }
__attribute__((destructor)) static void LibraryDetach() { (void)LibraryEntry(kProcessDetach); }

}  // namespace dedo

#endif
