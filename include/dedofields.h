/* dedofields.h -- the binary interface of the dEDO Fields File filter.

   A host engine loads the library (libdedofields.so, dedofields.dll), binds
   its entry points by name or through VwGetRtns, makes one ProcRecord per
   document, installs its output routines by number, opens a stream on a
   HostFile that it owns and calls VwStreamRead once per chunk.  Everything
   the filter reports reaches the host through those routines.

   Every entry point, host routine and file operation uses the caller-cleans
   convention (cdecl).  On i386 every argument is one 32-bit word; on x86-64
   the same prototypes hold, with addresses and the two user words widened
   to pointer size.  Published prototypes, routine numbers and record layouts
   never change. */
#ifndef DEDOFIELDS_H
#define DEDOFIELDS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DEDO_CALL __cdecl
#else
#define DEDO_CALL
#endif

#if defined(DEDO_BUILDING_LIBRARY)
#if defined(_WIN32)
#define DEDO_API __declspec(dllexport)
#else
#define DEDO_API __attribute__((visibility("default")))
#endif
#else
#define DEDO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---------------------------------------------------------- */

/* The resumable head of a ProcRecord: 16 bytes, little-endian, no pointers.
   VwGetData copies it out and VwSetData copies it back in.  Hosts store it
   as an opaque block; the fields are shown for those who debug a host. */
typedef struct SaveRecord {
    uint32_t resumePos;    /* file position where the next VwStreamRead starts */
    uint32_t tagEndPos;    /* reader position just after the current tag name */
    uint16_t flags;        /* bit 0: text output on */
    uint16_t elementSet;   /* group of the element table; 0 after open */
    uint32_t fieldCounter; /* end_tag elements handled since the stream opened */
} SaveRecord;

#define DEDO_SAVE_RECORD_SIZE 16
#define DEDO_FLAG_TEXT_OUTPUT 0x0001u

/* The per-document instance record.  Its address is the handle; its
   contents belong to the filter. */
typedef struct ProcRecord ProcRecord;

/* ---- The host's file object ------------------------------------------ */

/* A HostFile is the address of a record of operations; a host usually puts
   this record at the head of its own file state.  Each operation answers 0
   for success and anything else for failure.  Slots 0 and 2 are never
   called. */
typedef struct HostFileOps *HostFile;

/* Deliver up to count bytes (always 2048) into buf and store the number
   delivered in *got; 0 bytes means end of file. */
typedef int32_t(DEDO_CALL *HostFileRead)(HostFile file, void *buf, uint32_t count, uint32_t *got);
/* Make the next read start at pos; whence is always 0 (from the start). */
typedef int32_t(DEDO_CALL *HostFileSeek)(HostFile file, uint32_t whence, uint32_t pos);
/* Store the position at which the next read would start. */
typedef int32_t(DEDO_CALL *HostFileTell)(HostFile file, uint32_t *pos);

struct HostFileOps {
    void *reserved0;
    HostFileRead read;
    void *reserved2;
    HostFileSeek seek;
    HostFileTell tell;
};

/* ---- Host output routines ---------------------------------------------- */

/* A routine is installed as an SoRoutine and called through the prototype
   of its number (below).  Every call carries the two user words last. */
typedef int32_t(DEDO_CALL *SoRoutine)(void);

/* An EntryTable slot; cast to the entry's own type before calling. */
typedef void(DEDO_CALL *VwEntry)(void);

/* Casts between routine types pass through VwEntry, the generic function
   type, so that compilers accept them without a warning. */
#define DEDO_AS_ROUTINE(fn) ((SoRoutine)(VwEntry)(fn))
#define DEDO_AS_ENTRY(fn) ((VwEntry)(fn))

enum {
    DEDO_SO_CHAR = 1,           /* (ch): one character, 0..0xFFFF */
    DEDO_SO_FIELD_OPEN = 2,     /* (1): between FIELD_ID and FIELD_BEGIN */
    DEDO_SO_ROUTINE4 = 4,       /* never called; replaced by installing 121 */
    DEDO_SO_BREAK = 5,          /* (kind, 0): answer steers the chunk */
    DEDO_SO_SECTION_BEGIN = 18, /* (0, 0, 0): from VwStreamSection */
    DEDO_SO_FIELD_BEGIN = 49,   /* (DEDO_FIELD_MARK, fieldCounter, &secondId) */
    DEDO_SO_FIELD_END = 50,     /* (DEDO_FIELD_MARK, counter before advance) */
    DEDO_SO_CHUNK_BEGIN = 88,   /* (1, 0): at the start of each VwStreamRead */
    DEDO_SO_SECTION_TYPE = 90,  /* (DEDO_SECTION_TYPE) */
    DEDO_SO_FIELD_ID = 97,      /* (firstId): first call of a field begin */
    DEDO_SO_ROUTINE121 = 121,   /* never called; installing it also sets 4 */
    DEDO_SO_MAX = 121
};

#define DEDO_FIELD_MARK 0x290004u     /* first argument of routines 49 and 50 */
#define DEDO_SECTION_TYPE 0x14B00000u /* routine 90's argument, StreamInfo word 1 */

/* Break kinds passed to DEDO_SO_BREAK. */
#define DEDO_BREAK_LINE 1u /* a line end, or a closing p tag */
#define DEDO_BREAK_END 2u  /* once, at the end of a read that met end of input */

/* Answers to a break (low 16 bits, signed) and chunk results of VwStreamRead.
   Any other answer lets the scan go on. */
#define DEDO_CHUNK_DONE 1   /* the chunk is complete */
#define DEDO_CHUNK_STOP (-1) /* stop; also the end of input */
#define DEDO_CHUNK_ABORT (-4) /* stop, passed through as the read's result */

typedef int32_t(DEDO_CALL *DedoCharFn)(uint32_t ch, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoFieldOpenFn)(uint32_t one, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoBreakFn)(uint32_t kind, uint32_t zero, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoSectionBeginFn)(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1,
                                               uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoFieldBeginFn)(uint32_t mark, uint32_t fieldCounter, const uint32_t *secondId,
                                             uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoFieldEndFn)(uint32_t mark, uint32_t counterBefore, uintptr_t user1,
                                           uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoChunkBeginFn)(uint32_t one, uint32_t zero, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoSectionTypeFn)(uint32_t type, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoFieldIdFn)(uint32_t firstId, uintptr_t user1, uintptr_t user2);

/* ---- Information requests (VwGetInfo) --------------------------------- */

enum {
    DEDO_INFO_SAVE_SIZE = 1,  /* 16-bit: 16 */
    DEDO_INFO_2 = 2,          /* 16-bit: 28 */
    DEDO_INFO_3 = 3,          /* 16-bit: 10332 */
    DEDO_INFO_4 = 4,          /* 16-bit: 400 */
    DEDO_INFO_5 = 5,          /* 16-bit: 440 */
    DEDO_INFO_6 = 6,          /* 16-bit: 1 */
    DEDO_INFO_FILE_TYPE = 7,  /* 16-bit: DEDO_FILE_TYPE */
    DEDO_INFO_BUILD_DATE = 8, /* 12 bytes: "Mmm dd yyyy" and a zero byte */
    DEDO_INFO_BUILD_TIME = 9, /* 9 bytes: "hh:mm:ss" and a zero byte */
    DEDO_INFO_10 = 10,        /* 16-bit: 0 */
    DEDO_INFO_11 = 11,        /* 16-bit: 0 */
    DEDO_INFO_12 = 12,        /* 32-bit: 0x12345678 */
    DEDO_INFO_13 = 13,        /* 32-bit: 0 */
    DEDO_INFO_LAST = 13
};

#define DEDO_FILE_TYPE 1301
#define DEDO_FORMAT_NAME "dEDO Fields File"
#define DEDO_INFO_MAX_SIZE 12 /* the longest answer, in bytes */

/* ---- Entry points -------------------------------------------------------- */


/* EntryTable slots as VwGetRtns fills them.  Slots 15, 16 and 19 to 32 are
   written as 0; 17 and 18 hold the no-op routine. */
enum {
    DEDO_ENTRY_STREAM_OPEN = 0,
    DEDO_ENTRY_STREAM_SECTION = 1,
    DEDO_ENTRY_STREAM_READ = 2,
    DEDO_ENTRY_STREAM_TELL = 3,
    DEDO_ENTRY_STREAM_SEEK = 4,
    DEDO_ENTRY_GET_INFO = 5,
    DEDO_ENTRY_GET_DATA = 6,
    DEDO_ENTRY_SET_DATA = 7,
    DEDO_ENTRY_LOCAL_UP = 8,
    DEDO_ENTRY_LOCAL_DOWN = 9,
    DEDO_ENTRY_ALLOC_PROC = 10,
    DEDO_ENTRY_FREE_PROC = 11,
    DEDO_ENTRY_SET_USER = 12,
    DEDO_ENTRY_SET_SO_RTN = 13,
    DEDO_ENTRY_STREAM_CLOSE = 14,
    DEDO_ENTRY_NOOP17 = 17,
    DEDO_ENTRY_NOOP18 = 18
};

/* Entries written for a version (its low 16 bits): 18 below 19, 19 up to
   21, 22 up to 28, 33 from 29 on.  The host's table needs that room. */
#define DEDO_ENTRIES_MAX 33

/* Fill the host's table and answer its address.  Any version is accepted. */
DEDO_API VwEntry *DEDO_CALL VwGetRtns(VwEntry *table, uint32_t version);

/* A new ProcRecord with every routine set to the no-op, or NULL when the
   heap has no room. */
DEDO_API ProcRecord *DEDO_CALL VwAllocProc(void);
/* Release a record.  Close its stream first. */
DEDO_API void DEDO_CALL VwFreeProc(ProcRecord *proc);

/* Store word at *place and reset all 119 routine entries to the no-op. */
DEDO_API void DEDO_CALL VwLocalUp(uint32_t word, uint32_t *place, ProcRecord *proc);
/* Store word at *place; nothing else. */
DEDO_API void DEDO_CALL VwLocalDown(uint32_t word, uint32_t *place);

/* Install routine under id (low 16 bits): 1..118 set that entry, 121 sets
   121 and 4; every other number is ignored.  NULL installs the no-op. */
DEDO_API void DEDO_CALL VwSetSoRtn(uint32_t id, SoRoutine routine, ProcRecord *proc);
/* Set the two words passed last to every routine call. */
DEDO_API void DEDO_CALL VwSetUser(uintptr_t user1, uintptr_t user2, ProcRecord *proc);

/* Copy the 16-byte SaveRecord out to save16, or in from it.  Give back only
   bytes that VwGetData gave out for a stream on the same file. */
DEDO_API void DEDO_CALL VwGetData(void *save16, ProcRecord *proc);
DEDO_API void DEDO_CALL VwSetData(const void *save16, ProcRecord *proc);

/* Answer request (low 16 bits) into buffer: 1 when it is one of 1..13,
   0 otherwise (nothing written).  Needs no record. */
DEDO_API uint32_t DEDO_CALL VwGetInfo(void *buffer, uint32_t request);

/* Open a stream on file: clear the SaveRecord, turn text output on, create
   the reader, write DEDO_SECTION_TYPE into word 1 of streamInfo.  Answers 0,
   or -1 when the heap had no room for the reader. */
DEDO_API int16_t DEDO_CALL VwStreamOpen(HostFile file, uint32_t hostNumber, uint32_t unused,
                                        void *streamInfo, ProcRecord *proc);
/* Announce the one section: routines 18 and 90.  Answers 0. */
DEDO_API int16_t DEDO_CALL VwStreamSection(HostFile unused, ProcRecord *proc);
/* Translate the next chunk from resumePos.  Answers 1 or -4 when a break
   answered so; at end of input (or a break answered -1) sends the break of
   kind 2 and answers its answer.  Without a stream: -1, nothing called. */
DEDO_API int16_t DEDO_CALL VwStreamRead(HostFile unused, ProcRecord *proc);
/* Copy the reader position into resumePos.  Answers 0, or 1 without a
   stream. */
DEDO_API int16_t DEDO_CALL VwStreamTell(HostFile unused, ProcRecord *proc);
/* Move the reader to resumePos.  Answers 0, or -1 when the file's seek
   failed or there is no stream. */
DEDO_API int16_t DEDO_CALL VwStreamSeek(HostFile unused, ProcRecord *proc);
/* Release the reader and hand the file back (NULL without a stream). */
DEDO_API HostFile DEDO_CALL VwStreamClose(HostFile unused, ProcRecord *proc);

/* The no-op routine: takes any arguments, does nothing, answers 0.  One
   routine exported under four names. */
DEDO_API int32_t DEDO_CALL VwDoSpecial(void);
DEDO_API int32_t DEDO_CALL VwGetSectionDataFunc(void);
DEDO_API int32_t DEDO_CALL VwSetSectionDataFunc(void);
DEDO_API int32_t DEDO_CALL VwStreamReadRecord(void);

/* Entry-point types, for hosts that bind through VwGetRtns or dlsym. */
typedef VwEntry *(DEDO_CALL *VwGetRtnsFn)(VwEntry *, uint32_t);
typedef ProcRecord *(DEDO_CALL *VwAllocProcFn)(void);
typedef void(DEDO_CALL *VwFreeProcFn)(ProcRecord *);
typedef void(DEDO_CALL *VwLocalUpFn)(uint32_t, uint32_t *, ProcRecord *);
typedef void(DEDO_CALL *VwLocalDownFn)(uint32_t, uint32_t *);
typedef void(DEDO_CALL *VwSetSoRtnFn)(uint32_t, SoRoutine, ProcRecord *);
typedef void(DEDO_CALL *VwSetUserFn)(uintptr_t, uintptr_t, ProcRecord *);
typedef void(DEDO_CALL *VwGetDataFn)(void *, ProcRecord *);
typedef void(DEDO_CALL *VwSetDataFn)(const void *, ProcRecord *);
typedef uint32_t(DEDO_CALL *VwGetInfoFn)(void *, uint32_t);
typedef int16_t(DEDO_CALL *VwStreamOpenFn)(HostFile, uint32_t, uint32_t, void *, ProcRecord *);
typedef int16_t(DEDO_CALL *VwStreamSectionFn)(HostFile, ProcRecord *);
typedef int16_t(DEDO_CALL *VwStreamReadFn)(HostFile, ProcRecord *);
typedef int16_t(DEDO_CALL *VwStreamTellFn)(HostFile, ProcRecord *);
typedef int16_t(DEDO_CALL *VwStreamSeekFn)(HostFile, ProcRecord *);
typedef HostFile(DEDO_CALL *VwStreamCloseFn)(HostFile, ProcRecord *);
typedef int32_t(DEDO_CALL *VwDoSpecialFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* DEDOFIELDS_H */
