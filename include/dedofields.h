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

/* The release this header belongs to; the same as the library's package
   version.  DEDO_VERSION_NUMBER is major * 1000000 + minor * 1000 + patch,
   for comparisons in #if. */
#define DEDO_VERSION_MAJOR 1
#define DEDO_VERSION_MINOR 1
#define DEDO_VERSION_PATCH 0
#define DEDO_VERSION_NUMBER \
    (DEDO_VERSION_MAJOR * 1000000L + DEDO_VERSION_MINOR * 1000L + DEDO_VERSION_PATCH)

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

/* ---- The mail fields ------------------------------------------------------ */

/* The 82 fields the filter knows, in the filter's own order, one row each:
   X(keyword, firstId, secondId).  Define X and expand the list wherever a
   table of the fields is needed, for example

       #define ROW(keyword, firstId, secondId) {keyword, firstId, secondId},
       static const struct { const char *keyword; uint32_t firstId, secondId; }
           fields[] = {DEDO_FIELD_LIST(ROW)};

   keyword  the value of a begin_tag's type attribute that opens the field,
            matched byte for byte and case-sensitively.  Row 66 (counting
            from 0), "MAIL_INTERNET_ARTICLE_NUMBER ", ends in a blank that is
            part of the keyword: without the blank nothing matches.
   firstId  passed to routine 97 (DEDO_SO_FIELD_ID) when the field begins.
   secondId passed by address to routine 49 (DEDO_SO_FIELD_BEGIN).

   Keywords are unique, and so are first ids: firstId names the field.
   Second ids are not unique (0x13683, 0x136A5 and 0x136A6 each stand in two
   rows), and a second id may equal the first id of another row. */
#define DEDO_FIELD_LIST(X) \
    X("MAIL_TO", 0x1366A, 0x1366A)                                   \
    X("MAIL_SUBJECT", 0x1366D, 0x1366D)                              \
    X("MAIL_CC", 0x1366B, 0x1366B)                                   \
    X("MAIL_BCC", 0x1366C, 0x1366C)                                  \
    X("MAIL_IMPORTANCE", 0x13672, 0x13672)                           \
    X("MAIL_SENSITIVITY", 0x13673, 0x13673)                          \
    X("MAIL_MSGFLAG", 0x1366E, 0x1366E)                              \
    X("MAIL_ALTERNATE_RECIPIENT_ALLOWED", 0x14E8C, 0x13685)          \
    X("MAIL_PRIORITY", 0x14E8D, 0x136A9)                             \
    X("MAIL_CLIENT_SUBMIT_TIME", 0x14E8E, 0x13683)                   \
    X("MAIL_CREATION_TIME", 0x14E8F, 0x13687)                        \
    X("MAIL_LAST_MODIFICATION_TIME", 0x1367D, 0x13681)               \
    X("MAIL_SUBMIT_TIME", 0x13683, 0x13683)                          \
    X("MAIL_CONVERSATION_INDEX", 0x14E92, 0x13688)                   \
    X("MAIL_CONVERSATION_TOPIC", 0x14E93, 0x13689)                   \
    X("MAIL_CC_ME", 0x13684, 0x13684)                                \
    X("MAIL_RECEIVED", 0x1367F, 0x1367F)                             \
    X("MAIL_FLAGSTS", 0x1366F, 0x1366F)                              \
    X("MAIL_SIZE", 0x13680, 0x13680)                                 \
    X("MAIL_SUBMISSION_ID", 0x14E98, 0x1368A)                        \
    X("MAIL_MESSAGE_CLASS", 0x14E99, 0x1368B)                        \
    X("MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", 0x14E9A, 0x1368C) \
    X("MAIL_READ_RECEIPT_REQUESTED", 0x14E9B, 0x1368D)               \
    X("MAIL_RCVD_REPRESENTING_ADDRTYPE", 0x14E9C, 0x1368E)           \
    X("MAIL_RCVD_REPRESENTING_EMAIL_ADDRESS", 0x14E9D, 0x1368F)      \
    X("MAIL_RCVD_REPRESENTING_ENTRYID", 0x14E9E, 0x13690)            \
    X("MAIL_RCVD_REPRESENTING_NAME", 0x14E9F, 0x13691)               \
    X("MAIL_RCVD_REPRESENTING_SEARCH_KEY", 0x14EA0, 0x13692)         \
    X("MAIL_RECEIVED_BY_ADDRTYPE", 0x14EA1, 0x13693)                 \
    X("MAIL_RECEIVED_BY_EMAIL_ADDRESS", 0x14EA2, 0x13694)            \
    X("MAIL_RECEIVED_BY_ENTRYID", 0x14EA3, 0x13695)                  \
    X("MAIL_RECEIVED_BY_NAME", 0x14EA4, 0x13696)                     \
    X("MAIL_RECEIVED_BY_SEARCH_KEY", 0x14EA5, 0x13697)               \
    X("MAIL_RTF_IN_SYNC", 0x14EA6, 0x13698)                          \
    X("MAIL_RTF_SYNC_BODY_COUNT", 0x14EA7, 0x13699)                  \
    X("MAIL_RTF_SYNC_BODY_CRC", 0x14EA8, 0x1369A)                    \
    X("MAIL_RTF_SYNC_BODY_TAG", 0x14EA9, 0x1369B)                    \
    X("MAIL_RTF_SYNC_PREFIX_COUNT", 0x14EAA, 0x1369C)                \
    X("MAIL_RTF_SYNC_TRAILING_COUNT", 0x14EAB, 0x1369D)              \
    X("MAIL_SEARCH_KEY", 0x14EAC, 0x1369E)                           \
    X("MAIL_SENDER_ADDRTYPE", 0x14EAD, 0x1369F)                      \
    X("MAIL_SENDER_EMAIL_ADDRESS", 0x14EAE, 0x136A5)                 \
    X("MAIL_SENDER_ENTRYID", 0x14EAF, 0x136A6)                       \
    X("MAIL_SENDER_NAME", 0x14EB0, 0x136A2)                          \
    X("MAIL_SENDER_SEARCH_KEY", 0x14EB1, 0x136A3)                    \
    X("MAIL_SENT_REPRESENTING_ADDRTYPE", 0x14EB2, 0x136A4)           \
    X("MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", 0x14EB3, 0x136A5)      \
    X("MAIL_SENT_REPRESENTING_ENTRYID", 0x14EB4, 0x136A6)            \
    X("MAIL_FROM", 0x1367C, 0x1367C)                                 \
    X("MAIL_SENT_REPRESENTING_SEARCH_KEY", 0x14EB6, 0x136A7)         \
    X("MAIL_TRANSPORT_MESSAGE_HEADERS", 0x14EB7, 0x136A8)            \
    X("MAIL_AUTO_FORWARDED", 0x14EB8, 0x136AA)                       \
    X("MAIL_DEFERRED_DELIVERY_TIME", 0x14EB9, 0x136AB)               \
    X("MAIL_EXPIRY_TIME", 0x14EBA, 0x136AC)                          \
    X("MAIL_LATEST_DELIVERY_TIME", 0x14EBB, 0x136AD)                 \
    X("MAIL_RECIPIENT_REASSIGNMENT_PROHIBITED", 0x14EBC, 0x136AE)    \
    X("MAIL_REPLY_TIME", 0x14EBD, 0x136AF)                           \
    X("MAIL_REPORT_TAG", 0x14EBE, 0x136B0)                           \
    X("MAIL_RESPONSE_REQUESTED", 0x14EBF, 0x136B1)                   \
    X("MAIL_REPLY_REQUESTED", 0x14EC0, 0x136B2)                      \
    X("MAIL_DELETE_AFTER_SUBMIT", 0x14EC1, 0x136B3)                  \
    X("MAIL_MESSAGE_LOCALE_ID", 0x14EC2, 0x136B4)                    \
    X("MAIL_CREATOR_NAME", 0x14EC3, 0x136B5)                         \
    X("MAIL_CREATOR_ENTRYID", 0x14EC4, 0x136B6)                      \
    X("MAIL_LAST_MODIFIER_NAME", 0x14EC5, 0x136B7)                   \
    X("MAIL_LAST_MODIFIER_ENTRYID", 0x14EC6, 0x136B8)                \
    X("MAIL_INTERNET_ARTICLE_NUMBER ", 0x14EC7, 0x136B9)             \
    X("MAIL_NT_SECURITY_DESCRIPTOR", 0x14EC8, 0x136BA)               \
    X("MAIL_TRUST_SENDER", 0x14EC9, 0x136BB)                         \
    X("MAIL_INTERNET_MESSAGE_ID", 0x14ECA, 0x136BC)                  \
    X("MAIL_ATTR_HIDDEN", 0x14ECB, 0x136BD)                          \
    X("MAIL_ATTR_SYSTEM", 0x14ECC, 0x136BE)                          \
    X("MAIL_ATTR_READONLY", 0x14ECD, 0x136BF)                        \
    X("MAIL_INTERNET_CPID", 0x14ECE, 0x136C0)                        \
    X("MAIL_MESSAGE_CODEPAGE", 0x14ECF, 0x136C1)                     \
    X("MAIL_SENDER_FLAGS", 0x14ED0, 0x136C2)                         \
    X("MAIL_SENT_REPRESENTING_FLAGS", 0x14ED1, 0x136C3)              \
    X("MAIL_RCVD_BY_FLAGS", 0x14ED2, 0x136C4)                        \
    X("MAIL_RCVD_REPRESENTING_FLAGS", 0x14ED3, 0x136C5)              \
    X("MAIL_INET_MAIL_OVERRIDE_FORMAT", 0x14ED4, 0x136C6)            \
    X("MAIL_MSG_EDITOR_FORMAT", 0x14ED5, 0x136C7)                    \
    X("MAIL_PROFILE_CONNECT_FLAGS", 0x14ED6, 0x136C8)

#define DEDO_FIELD_COUNT 82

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
