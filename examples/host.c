/* host.c -- a complete minimal host for the dEDO Fields File filter, in C.

   Loads the filter at run time (dlopen on Linux, LoadLibraryExW on
   Windows), binds its entry points through VwGetRtns, reads FILE one chunk
   per line and prints the text as UTF-8 with each mail field marked as
   [KEYWORD#n]...[/#n] (n is the field number).

     cc $(pkg-config --cflags dedofields) host.c -o host -ldl
     ./host message.dedo [LIBRARY]      (default: libdedofields.so.1)

     x86_64-w64-mingw32-gcc -I<dir of dedofields.h> host.c -o host.exe
     host.exe message.dedo [LIBRARY]    (default: dedofields.dll beside host.exe)

   (i686-w64-mingw32-gcc for 32-bit Windows: a host loads only the DLL of
   its own word size.) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dedofields.h"

/* ---- Loading the library: the only part that differs by platform ---- */

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>

typedef HMODULE Library;

/* Always a full path: with a bare name the loader would search the current
   directory, among others, where anyone may have put a dedofields.dll.  The
   filter's own imports are resolved from its directory and System32. */
static Library OpenFilter(const char *path) {
    wchar_t given[MAX_PATH], full[MAX_PATH];
    if (path == NULL) { /* dedofields.dll beside this program */
        DWORD n = GetModuleFileNameW(NULL, full, MAX_PATH);
        while (n > 0 && full[n - 1] != L'\\' && full[n - 1] != L'/') n--;
        if (n == 0 || n + 15 > MAX_PATH) return NULL;
        memcpy(full + n, L"dedofields.dll", 15 * sizeof(wchar_t));
    } else {
        DWORD n;
        if (MultiByteToWideChar(CP_ACP, 0, path, -1, given, MAX_PATH) == 0) return NULL;
        n = GetFullPathNameW(given, MAX_PATH, full, NULL);
        if (n == 0 || n >= MAX_PATH) return NULL;
    }
    return LoadLibraryExW(full, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}
static VwGetRtnsFn FindGetRtns(Library lib) {
    return (VwGetRtnsFn)DEDO_AS_ENTRY(GetProcAddress(lib, "VwGetRtns"));
}
/* Only after every ProcRecord is freed: the records' code lives in the DLL. */
static void CloseFilter(Library lib) { FreeLibrary(lib); }
#if defined(_WIN64)
#define WORD_SIZE "64-bit"
#else
#define WORD_SIZE "32-bit"
#endif
/* A DLL built for the other word size fails to load as ERROR_BAD_EXE_FORMAT,
   as does any file that is no DLL at all. */
static void LoadError(const char *what) {
    DWORD error = GetLastError();
    if (error == ERROR_BAD_EXE_FORMAT)
        fprintf(stderr, "host: %s: not a DLL for this " WORD_SIZE " host, which needs the " WORD_SIZE
                        " dedofields.dll (error %lu)\n", what, error);
    else
        fprintf(stderr, "host: %s (error %lu)\n", what, error);
}
/* The text goes out byte for byte, as on Linux: no CR before each LF. */
static void BinaryOutput(void) { _setmode(_fileno(stdout), _O_BINARY); }

#else
#include <dlfcn.h>

#ifndef DEDO_LIBRARY
#define DEDO_LIBRARY "libdedofields.so.1"
#endif

typedef void *Library;

static Library OpenFilter(const char *path) { return dlopen(path ? path : DEDO_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
static VwGetRtnsFn FindGetRtns(Library lib) {
    VwGetRtnsFn getRtns;
    *(void **)&getRtns = dlsym(lib, "VwGetRtns"); /* the POSIX form of the cast */
    return getRtns;
}
static void CloseFilter(Library lib) { dlclose(lib); }
static void LoadError(const char *what) { fprintf(stderr, "host: %s: %s\n", what, dlerror()); }
static void BinaryOutput(void) {}
#endif

/* ---- The file object ---------------------------------------------------- */

/* The operations come first, so the HostFile handed to the filter is also
   the address of the whole record: the operations get no other context. */
typedef struct {
    struct HostFileOps ops;
    FILE *fp;
} StdioFile;

static int32_t DEDO_CALL FileRead(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    FILE *fp = ((StdioFile *)f)->fp;
    *got = (uint32_t)fread(buf, 1, count, fp);
    return ferror(fp) ? -1 : 0;
}
/* whence before pos, the reverse of fseek; whence is always 0 (SEEK_SET). */
static int32_t DEDO_CALL FileSeek(HostFile f, uint32_t whence, uint32_t pos) {
    (void)whence;
    return fseek(((StdioFile *)f)->fp, (long)pos, SEEK_SET) == 0 ? 0 : -1;
}
static int32_t DEDO_CALL FileTell(HostFile f, uint32_t *pos) {
    long at = ftell(((StdioFile *)f)->fp);
    *pos = (uint32_t)at;
    return at < 0 ? -1 : 0;
}

/* ---- The output routines ------------------------------------------------ */

/* What the routines share; its address is user word 1. */
typedef struct {
    FILE *out;
    uint32_t firstId; /* from routine 97, used by the routine 49 after it */
    uint32_t high;    /* the first half of a surrogate pair, until its second */
} Output;

static void PutUtf8(FILE *out, uint32_t ch) {
    if (ch < 0x80) {
        fputc((int)ch, out);
    } else if (ch < 0x800) {
        fputc((int)(0xC0 | ch >> 6), out);
        fputc((int)(0x80 | (ch & 0x3F)), out);
    } else if (ch < 0x10000) {
        fputc((int)(0xE0 | ch >> 12), out);
        fputc((int)(0x80 | (ch >> 6 & 0x3F)), out);
        fputc((int)(0x80 | (ch & 0x3F)), out);
    } else {
        fputc((int)(0xF0 | ch >> 18), out);
        fputc((int)(0x80 | (ch >> 12 & 0x3F)), out);
        fputc((int)(0x80 | (ch >> 6 & 0x3F)), out);
        fputc((int)(0x80 | (ch & 0x3F)), out);
    }
}

/* A first half that no second half followed is not printable alone. */
static void FlushHalf(Output *o) {
    if (o->high != 0) PutUtf8(o->out, 0xFFFD);
    o->high = 0;
}

/* Characters beyond U+FFFF arrive as two calls, a surrogate pair, and are
   joined here into one. */
static int32_t DEDO_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    Output *o = (Output *)user1;
    (void)user2;
    if (o->high != 0 && ch >= 0xDC00 && ch <= 0xDFFF) {
        PutUtf8(o->out, 0x10000 + ((o->high - 0xD800) << 10) + (ch - 0xDC00));
        o->high = 0;
        return 0;
    }
    FlushHalf(o);
    if (ch >= 0xD800 && ch <= 0xDBFF)
        o->high = ch;
    else
        PutUtf8(o->out, ch >= 0xDC00 && ch <= 0xDFFF ? 0xFFFD : ch);
    return 0;
}

/* Every line end and closing paragraph ends the chunk; the break of kind 2
   (end of input) answers -1, which VwStreamRead passes back as its result. */
static int32_t DEDO_CALL OnBreak(uint32_t kind, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    Output *o = (Output *)user1;
    (void)zero, (void)user2;
    FlushHalf(o);
    if (kind != DEDO_BREAK_LINE) return DEDO_CHUNK_STOP;
    fputc('\n', o->out);
    return DEDO_CHUNK_DONE;
}

static int32_t DEDO_CALL OnFieldId(uint32_t firstId, uintptr_t user1, uintptr_t user2) {
    (void)user2;
    ((Output *)user1)->firstId = firstId;
    return 0;
}

/* The field table from the header: the first id names the field. */
#define FIELD_ROW(keyword, firstId, secondId) {keyword, firstId},
static const struct {
    const char *keyword;
    uint32_t firstId;
} kFields[] = {DEDO_FIELD_LIST(FIELD_ROW)};

static int32_t DEDO_CALL OnFieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId,
                                      uintptr_t user1, uintptr_t user2) {
    Output *o = (Output *)user1;
    size_t i = 0;
    (void)mark, (void)secondId, (void)user2;
    FlushHalf(o);
    while (i < DEDO_FIELD_COUNT && kFields[i].firstId != o->firstId) i++;
    fprintf(o->out, "[%s#%lu]", i < DEDO_FIELD_COUNT ? kFields[i].keyword : "?", (unsigned long)number);
    return 0;
}

static int32_t DEDO_CALL OnFieldEnd(uint32_t mark, uint32_t number, uintptr_t user1, uintptr_t user2) {
    Output *o = (Output *)user1;
    (void)mark, (void)user2;
    FlushHalf(o);
    fprintf(o->out, "[/#%lu]", (unsigned long)number);
    return 0;
}

/* ---- The document --------------------------------------------------------- */

int main(int argc, char **argv) {
    VwEntry table[DEDO_ENTRIES_MAX] = {0};
    StdioFile file = {{NULL, FileRead, NULL, FileSeek, FileTell}, NULL};
    Output out = {NULL, 0, 0};
    uint16_t fileType = 0;
    VwGetRtnsFn getRtns;
    ProcRecord *proc;
    Library lib;
    int16_t rc;
    int ok = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [LIBRARY]\n", argv[0]);
        return 2;
    }
    if ((lib = OpenFilter(argc > 2 ? argv[2] : NULL)) == NULL) {
        LoadError("cannot load the filter");
        return 1;
    }
    if ((getRtns = FindGetRtns(lib)) == NULL) {
        LoadError("no VwGetRtns in the filter");
        return 1;
    }
    getRtns(table, DEDO_RTNS_VERSION); /* the newest version: all 33 entries */
    ((VwGetInfoFn)table[DEDO_ENTRY_GET_INFO])(&fileType, DEDO_INFO_FILE_TYPE);
    if (fileType != DEDO_FILE_TYPE || (file.fp = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "host: %s\n", fileType != DEDO_FILE_TYPE ? "not the expected filter" : argv[1]);
        return 1;
    }

    /* One ProcRecord per document: reset the routines, install ours through
       the typed casts, which refuse a routine of the wrong prototype. */
    proc = ((VwAllocProcFn)table[DEDO_ENTRY_ALLOC_PROC])();
    if (proc == NULL) return 1;
    ((VwLocalUpFn)table[DEDO_ENTRY_LOCAL_UP])(0, NULL, proc);
    {
        VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)table[DEDO_ENTRY_SET_SO_RTN];
        setSoRtn(DEDO_SO_CHAR, dedo_char_routine(OnChar), proc);
        setSoRtn(DEDO_SO_BREAK, dedo_break_routine(OnBreak), proc);
        setSoRtn(DEDO_SO_FIELD_ID, dedo_field_id_routine(OnFieldId), proc);
        setSoRtn(DEDO_SO_FIELD_BEGIN, dedo_field_begin_routine(OnFieldBegin), proc);
        setSoRtn(DEDO_SO_FIELD_END, dedo_field_end_routine(OnFieldEnd), proc);
    }
    BinaryOutput();
    out.out = stdout;
    ((VwSetUserFn)table[DEDO_ENTRY_SET_USER])((uintptr_t)&out, 0, proc);

    /* The stream: open, announce the section, read until a chunk answers
       anything but 1, close, then free the record. */
    if (((VwStreamOpenFn)table[DEDO_ENTRY_STREAM_OPEN])(&file.ops, 0, 0, NULL, proc) == 0) {
        ((VwStreamSectionFn)table[DEDO_ENTRY_STREAM_SECTION])(NULL, proc);
        do rc = ((VwStreamReadFn)table[DEDO_ENTRY_STREAM_READ])(NULL, proc);
        while (rc == DEDO_CHUNK_DONE);
        ((VwStreamCloseFn)table[DEDO_ENTRY_STREAM_CLOSE])(NULL, proc);
        /* A failed read looks like the end of input to the filter. */
        ok = rc == DEDO_CHUNK_STOP && !ferror(file.fp);
    }
    FlushHalf(&out);
    ((VwFreeProcFn)table[DEDO_ENTRY_FREE_PROC])(proc);
    fclose(file.fp);
    CloseFilter(lib);
    if (!ok) fprintf(stderr, "host: %s: not read to its end\n", argv[1]);
    return ok ? 0 : 1;
}
