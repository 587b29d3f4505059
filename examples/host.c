/* host.c -- a complete minimal host for the dEDO Fields File filter, in C.

   Loads the installed filter with dlopen, binds its entry points through
   VwGetRtns, reads FILE one chunk per line and prints the text with each
   mail field marked as [Name#n]...[/#n] (n is the field number).

     cc $(pkg-config --cflags dedofields) host.c -o host -ldl
     ./host message.dedo [LIBRARY]    (default: libdedofields.so.1) */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include "dedofields.h"

#ifndef DEDO_LIBRARY
#define DEDO_LIBRARY "libdedofields.so.1"
#endif

/* The file object.  The operations come first, so the HostFile handed to
   the filter is also the address of the whole record. */
typedef struct {
    struct HostFileOps ops;
    FILE *fp;
} StdioFile;

static int32_t DEDO_CALL FileRead(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    FILE *fp = ((StdioFile *)f)->fp;
    *got = (uint32_t)fread(buf, 1, count, fp);
    return ferror(fp) ? -1 : 0;
}
static int32_t DEDO_CALL FileSeek(HostFile f, uint32_t whence, uint32_t pos) {
    (void)whence; /* always 0: from the start of the file */
    return fseek(((StdioFile *)f)->fp, (long)pos, SEEK_SET) == 0 ? 0 : -1;
}
static int32_t DEDO_CALL FileTell(HostFile f, uint32_t *pos) {
    long at = ftell(((StdioFile *)f)->fp);
    *pos = (uint32_t)at;
    return at < 0 ? -1 : 0;
}

/* What the output routines share; its address is user word 1. */
typedef struct {
    FILE *out;
    uint32_t firstId; /* from routine 97, used by the routine 49 after it */
} Output;

static int32_t DEDO_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    FILE *out = ((Output *)user1)->out;
    (void)user2;
    if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD; /* half of a pair: not printable alone */
    if (ch < 0x80) {
        fputc((int)ch, out);
    } else if (ch < 0x800) {
        fputc((int)(0xC0 | ch >> 6), out);
        fputc((int)(0x80 | (ch & 0x3F)), out);
    } else {
        fputc((int)(0xE0 | ch >> 12), out);
        fputc((int)(0x80 | (ch >> 6 & 0x3F)), out);
        fputc((int)(0x80 | (ch & 0x3F)), out);
    }
    return 0;
}

/* Every line end and closing paragraph ends the chunk; the break of kind 2
   (end of input) answers -1, which VwStreamRead passes back as its result. */
static int32_t DEDO_CALL OnBreak(uint32_t kind, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    (void)zero, (void)user2;
    if (kind != DEDO_BREAK_LINE) return DEDO_CHUNK_STOP;
    fputc('\n', ((Output *)user1)->out);
    return DEDO_CHUNK_DONE;
}

static int32_t DEDO_CALL OnFieldId(uint32_t firstId, uintptr_t user1, uintptr_t user2) {
    (void)user2;
    ((Output *)user1)->firstId = firstId;
    return 0;
}

static int32_t DEDO_CALL OnFieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId,
                                      uintptr_t user1, uintptr_t user2) {
    static const struct { uint32_t id; const char *name; } known[] = {
        {0x1367C, "From"}, {0x1366A, "To"}, {0x1366B, "Cc"}, {0x1366C, "Bcc"}, {0x1366D, "Subject"}};
    Output *o = (Output *)user1;
    size_t i;
    (void)mark, (void)secondId, (void)user2;
    for (i = 0; i < sizeof known / sizeof known[0]; i++)
        if (known[i].id == o->firstId) break;
    if (i < sizeof known / sizeof known[0])
        fprintf(o->out, "[%s#%lu]", known[i].name, (unsigned long)number);
    else
        fprintf(o->out, "[0x%lX#%lu]", (unsigned long)o->firstId, (unsigned long)number);
    return 0;
}

static int32_t DEDO_CALL OnFieldEnd(uint32_t mark, uint32_t number, uintptr_t user1, uintptr_t user2) {
    (void)mark, (void)user2;
    fprintf(((Output *)user1)->out, "[/#%lu]", (unsigned long)number);
    return 0;
}

int main(int argc, char **argv) {
    VwEntry table[DEDO_ENTRIES_MAX] = {0};
    StdioFile file = {{NULL, FileRead, NULL, FileSeek, FileTell}, NULL};
    Output out = {NULL, 0};
    uint32_t streamInfo[2] = {0, 0}, place = 0;
    uint16_t fileType = 0;
    VwGetRtnsFn getRtns;
    ProcRecord *proc;
    void *lib;
    int16_t rc;
    int ok = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [LIBRARY]\n", argv[0]);
        return 2;
    }
    lib = dlopen(argc > 2 ? argv[2] : DEDO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    *(void **)&getRtns = dlsym(lib, "VwGetRtns"); /* the POSIX form of the cast */
    if (getRtns == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    getRtns(table, 29); /* version 29 and up: all 33 slots */
    ((VwGetInfoFn)table[DEDO_ENTRY_GET_INFO])(&fileType, DEDO_INFO_FILE_TYPE);
    if (fileType != DEDO_FILE_TYPE || (file.fp = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "host: %s\n", fileType != DEDO_FILE_TYPE ? "not the expected filter" : argv[1]);
        return 1;
    }

    /* One ProcRecord per document: reset the routines, install ours. */
    proc = ((VwAllocProcFn)table[DEDO_ENTRY_ALLOC_PROC])();
    if (proc == NULL) return 1;
    ((VwLocalUpFn)table[DEDO_ENTRY_LOCAL_UP])(0, &place, proc);
    {
        VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)table[DEDO_ENTRY_SET_SO_RTN];
        setSoRtn(DEDO_SO_CHAR, DEDO_AS_ROUTINE(OnChar), proc);
        setSoRtn(DEDO_SO_BREAK, DEDO_AS_ROUTINE(OnBreak), proc);
        setSoRtn(DEDO_SO_FIELD_ID, DEDO_AS_ROUTINE(OnFieldId), proc);
        setSoRtn(DEDO_SO_FIELD_BEGIN, DEDO_AS_ROUTINE(OnFieldBegin), proc);
        setSoRtn(DEDO_SO_FIELD_END, DEDO_AS_ROUTINE(OnFieldEnd), proc);
    }
    out.out = stdout;
    ((VwSetUserFn)table[DEDO_ENTRY_SET_USER])((uintptr_t)&out, 0, proc);

    /* The stream: open, announce the section, read until a chunk answers
       anything but 1, close, then free the record. */
    if (((VwStreamOpenFn)table[DEDO_ENTRY_STREAM_OPEN])(&file.ops, 0, 0, streamInfo, proc) == 0) {
        ((VwStreamSectionFn)table[DEDO_ENTRY_STREAM_SECTION])(NULL, proc);
        do rc = ((VwStreamReadFn)table[DEDO_ENTRY_STREAM_READ])(NULL, proc);
        while (rc == DEDO_CHUNK_DONE);
        ((VwStreamCloseFn)table[DEDO_ENTRY_STREAM_CLOSE])(NULL, proc);
        /* A failed read looks like the end of input to the filter. */
        ok = rc == DEDO_CHUNK_STOP && !ferror(file.fp);
    }
    ((VwFreeProcFn)table[DEDO_ENTRY_FREE_PROC])(proc);
    fclose(file.fp);
    dlclose(lib);
    if (!ok) fprintf(stderr, "host: %s: not read to its end\n", argv[1]);
    return ok ? 0 : 1;
}
