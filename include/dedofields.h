/* dedofields.h -- the binary interface of the dEDO Fields File filter.

   The filter reads UTF-8 text whose mail fields are marked up XML-style,
       <begin_tag type="MAIL_SUBJECT"/>Quarterly report<end_tag/>
   and reports it to a host document engine through output routines that
   the host installs by number.  This header is the whole contract: every
   entry point below says what it answers, which of its pointers may be
   null, whether a routine may call it, and who owns what.

   The life of one document (docs/host-guide.md draws it call by call):

     VwGetRtns(table, DEDO_RTNS_VERSION)      once: the entry-point table
     proc = VwAllocProc()                     one ProcRecord per document
     VwLocalUp(0, NULL, proc)                 every routine the no-op
     VwSetSoRtn(DEDO_SO_CHAR, dedo_char_routine(OnChar), proc) ...
     VwSetUser(user1, user2, proc)            passed back to every routine
     VwStreamOpen(file, 0, 0, NULL, proc)     file: the host's HostFile
     VwStreamSection(NULL, proc)              routines 18 and 90
     while (VwStreamRead(NULL, proc) == DEDO_CHUNK_DONE) ;   one chunk each
     VwStreamClose(NULL, proc)                answers the HostFile
     VwFreeProc(proc)

   Conventions that hold for every call:

   - Calling convention.  Every entry point, every output routine and every
     file operation uses the caller-cleans convention, cdecl (DEDO_CALL).
     On 32-bit Windows a routine declared __stdcall or WINAPI is wrong and
     crashes the host: install routines through the typed casts
     (dedo_char_routine and its kin), which refuse it at compile time.
     64-bit Windows has one convention, and its compilers ignore __stdcall.
   - Word sizes.  On i386 (Linux and 32-bit Windows) every argument is one
     32-bit word and a 16-bit argument is the low half of its word.  On
     x86-64 (Linux, and 64-bit Windows with its own convention) the same
     prototypes hold; addresses, the two user words (uintptr_t) and so the
     HostFileOps slots are 64-bit, and everything else keeps its width: the
     SaveRecord is 16 bytes and file positions are 32-bit on every build.
   - 16-bit answers.  The stream entry points answer int16_t, and the
     filter takes only the low 16 bits of a routine 5 answer, as a signed
     number: 0x10001 counts as 1, 0xFFFF as -1.
   - Null pointers.  A ProcRecord argument must be one that VwAllocProc
     made and VwFreeProc has not yet released; VwStreamOpen's HostFile must
     be the host's file object; buffers must have room for what is written
     into them.  Null in any of these places is the host's error and its
     effect is undefined.  The pointers that may be null say so below:
     VwStreamOpen's streamInfo, the place of VwLocalUp and VwLocalDown, the
     routine of VwSetSoRtn, and every argument the filter does not use.
   - Threads.  All work happens on the thread that calls an entry point,
     inside that call, and every routine and file operation is called on
     that thread.  Nothing is locked: records are independent and may be
     driven on different threads at once, but the calls for one record
     must come one at a time.  VwGetInfo may be called from any thread.
   - Calls from inside a routine (while a VwStreamRead or VwStreamSection
     of a record runs, one of its routines calls back into the filter).
     Refused for that same record, answering at once without calling
     anything or changing anything: VwStreamOpen (-1), VwStreamSection (0),
     VwStreamRead (-1), VwStreamSeek (-1), VwStreamTell (1),
     VwStreamClose (NULL) and VwFreeProc (nothing).  Allowed, and acting
     on the running call at once: VwGetData, VwSetData, VwSetSoRtn,
     VwSetUser, VwLocalUp, VwLocalDown and VwGetInfo; each says below what
     it sees and changes there.  Any entry point may be called for another
     record, and VwGetRtns and VwAllocProc at any time.  A routine must
     return to the filter: a longjmp or an exception through the filter
     leaves the record refusing every stream call.
   - Ownership.  The filter owns the ProcRecord and everything inside it;
     the host owns the HostFile, the StreamInfo, the EntryTable and every
     buffer it passes, and the filter keeps no pointer to them after the
     call returns, except the HostFile, which it keeps from VwStreamOpen to
     VwStreamClose.

   Published prototypes, routine numbers and record layouts never change. */
#ifndef DEDOFIELDS_H
#define DEDOFIELDS_H

#include <stddef.h>
#include <stdint.h>

/* The release this header belongs to; the same as the library's package
   version.  DEDO_VERSION_NUMBER is major * 1000000 + minor * 1000 + patch,
   for comparisons in #if. */
#define DEDO_VERSION_MAJOR 1
#define DEDO_VERSION_MINOR 2
#define DEDO_VERSION_PATCH 0
#define DEDO_VERSION_NUMBER \
    (DEDO_VERSION_MAJOR * 1000000L + DEDO_VERSION_MINOR * 1000L + DEDO_VERSION_PATCH)

/* The one calling convention, spelled where a compiler needs it: on 32-bit
   Windows, whose compilers know several.  64-bit Windows has only one. */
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

/* What the dialect has for the helper functions below: inline from C99 and
   C++, __inline in older C of compilers that know it, static alone else. */
#ifndef DEDO_INLINE
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define DEDO_INLINE inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define DEDO_INLINE __inline
#else
#define DEDO_INLINE
#endif
#endif

/* Compile-time checks where the dialect has them: static_assert from
   C++11, _Static_assert from C11, none before. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define DEDO_STATIC_ASSERT_(cond, what) static_assert(cond, what)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DEDO_STATIC_ASSERT_(cond, what) _Static_assert(cond, what)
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

/* A HostFile is the address of a record of operations, and it is also the
   only context an operation receives: there is no separate context pointer.
   A host puts the record at the head of its own file state and casts the
   HostFile back to that state inside the operations.  Each operation
   answers 0 for success and anything else for failure.  Slots 0 and 2 are
   never called and may be NULL.

   The order of the calls, for a stream read from its start:
   - VwStreamOpen: seek(file, 0, 0); its answer is not examined.
   - Each VwStreamRead first moves to resumePos: no call when that position
     is inside the 2048 bytes last read, else seek(file, 0, resumePos) --
     also the first read, whose seek to 0 repeats the open's.  A chunk that
     ended on the last byte read makes the next read seek to just past it,
     which is where the file already stands.
   - Each time the buffer runs out: tell(file, &pos), then seek(file, 0, p)
     only if pos is not p, the position the buffer continues from, then
     read(file, buf, 2048, &got).
   - At the end of input the reader stands one past the end: for a file of
     S bytes resumePos becomes S + 1, and every further VwStreamRead seeks
     to S + 1, S + 2, ... (past the end of the file; seek must accept that)
     and reads 0 bytes there.
   VwStreamSeek makes the same move as a read's start; VwStreamTell,
   VwStreamSection and VwStreamClose make no file call. */
typedef struct HostFileOps *HostFile;

/* Deliver up to count bytes (always 2048) into buf and store the number
   delivered in *got; 0 bytes means end of file.  Short reads are fine.  A
   nonzero answer counts as the end of input; the next VwStreamRead starts
   again at the first byte not delivered. */
typedef int32_t(DEDO_CALL *HostFileRead)(HostFile file, void *buf, uint32_t count, uint32_t *got);
/* Make the next read start at byte pos.  whence comes first, before pos,
   the reverse of fseek's order, and is always 0 (from the start of the
   file).  A failure is reported only by VwStreamSeek. */
typedef int32_t(DEDO_CALL *HostFileSeek)(HostFile file, uint32_t whence, uint32_t pos);
/* Store the position at which the next read would start; the answer is not
   examined. */
typedef int32_t(DEDO_CALL *HostFileTell)(HostFile file, uint32_t *pos);

struct HostFileOps {
    void *reserved0;
    HostFileRead read;
    void *reserved2;
    HostFileSeek seek;
    HostFileTell tell;
};

/* The second 32-bit word of the host's StreamInfo record (at byte offset 4)
   receives DEDO_SECTION_TYPE from VwStreamOpen; nothing else of it is
   touched.  The record needs at least this many bytes. */
#define DEDO_STREAM_INFO_SIZE 8

/* ---- Host output routines ---------------------------------------------- */

/* A routine is installed as an SoRoutine and called through the prototype
   of its number (below).  Every call carries the two user words of
   VwSetUser last.  Only routine 5's answer is used; the others should
   answer 0. */
typedef int32_t(DEDO_CALL *SoRoutine)(void);

/* An EntryTable slot; cast to the entry's own type before calling. */
typedef void(DEDO_CALL *VwEntry)(void);

/* Routine numbers.  The filter calls only the ones with a prototype below;
   a number the host does not install is served by the no-op routine, which
   the filter then does not call at all. */
enum {
    DEDO_SO_CHAR = 1,           /* (ch): one UTF-16 code unit, 0..0xFFFF; a pair beyond */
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

/* The fixed first argument of routines 49 and 50, and the section type that
   routine 90 receives and VwStreamOpen writes into the StreamInfo.  What
   they mean is the host's to decide; the values never change. */
#define DEDO_FIELD_MARK 0x290004u
#define DEDO_SECTION_TYPE 0x14B00000u

/* Break kinds passed to DEDO_SO_BREAK. */
#define DEDO_BREAK_LINE 1u /* each CR, each LF (text output on), each closing p tag */
#define DEDO_BREAK_END 2u  /* the read's scan ended with -1; see VwStreamRead */

/* Answers to a break, low 16 bits, signed; the same codes are the results
   of VwStreamRead.  A chunk ends right after the byte or the whole tag whose
   break ended it, and the next read goes on from there. */
#define DEDO_CHUNK_DONE 1     /* end the chunk; the read answers 1 */
#define DEDO_CHUNK_CONTINUE 0 /* (or any answer but 1, -1, -4) the scan goes on */
#define DEDO_CHUNK_STOP (-1)  /* end the chunk and send the break of kind 2 */
#define DEDO_CHUNK_ABORT (-4) /* end the chunk; the read answers -4 */

/* The prototypes of the routines the filter calls, each with the user words
   last.  user1 and user2 are whatever VwSetUser set. */
typedef int32_t(DEDO_CALL *DedoCharFn)(uint32_t ch, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoFieldOpenFn)(uint32_t one, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoBreakFn)(uint32_t kind, uint32_t zero, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoSectionBeginFn)(uint32_t zero1, uint32_t zero2, uint32_t zero3, uintptr_t user1,
                                               uintptr_t user2);
/* secondId points at a word of the filter's that holds the field's second
   id; it is valid only during the call: copy the value, not the address. */
typedef int32_t(DEDO_CALL *DedoFieldBeginFn)(uint32_t mark, uint32_t fieldCounter, const uint32_t *secondId,
                                             uintptr_t user1, uintptr_t user2);
/* counterBefore is the number the matching begin carried; the record
   already holds the advanced counter during the call. */
typedef int32_t(DEDO_CALL *DedoFieldEndFn)(uint32_t mark, uint32_t counterBefore, uintptr_t user1,
                                           uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoChunkBeginFn)(uint32_t one, uint32_t zero, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoSectionTypeFn)(uint32_t type, uintptr_t user1, uintptr_t user2);
typedef int32_t(DEDO_CALL *DedoFieldIdFn)(uint32_t firstId, uintptr_t user1, uintptr_t user2);

/* Typed casts: each takes a routine of exactly its number's prototype and
   answers it as the SoRoutine that VwSetSoRtn takes, so

       setSoRtn(DEDO_SO_CHAR, dedo_char_routine(OnChar), proc);

   A routine with other arguments or another calling convention (__stdcall,
   WINAPI, CALLBACK) does not compile: an error in C++, and in C a warning
   (-Wincompatible-pointer-types) that -Werror or
   -Werror=incompatible-pointer-types makes an error.  On 64-bit Windows,
   where __stdcall is ignored, such a routine is of the right type and
   works; the same source is refused for 32-bit Windows, so declare routines
   DEDO_CALL.  Arguments of the wrong types are refused on every build.  The
   casts need nothing from the library, so hosts that load it with dlopen or
   LoadLibrary use them too. */
#ifdef __cplusplus
#define DEDO_ROUTINE_CAST_(fn) reinterpret_cast<SoRoutine>(reinterpret_cast<VwEntry>(fn))
#else
#define DEDO_ROUTINE_CAST_(fn) ((SoRoutine)(VwEntry)(fn))
#endif
static DEDO_INLINE SoRoutine dedo_char_routine(DedoCharFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_field_open_routine(DedoFieldOpenFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_break_routine(DedoBreakFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_section_begin_routine(DedoSectionBeginFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_field_begin_routine(DedoFieldBeginFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_field_end_routine(DedoFieldEndFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_chunk_begin_routine(DedoChunkBeginFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_section_type_routine(DedoSectionTypeFn fn) { return DEDO_ROUTINE_CAST_(fn); }
static DEDO_INLINE SoRoutine dedo_field_id_routine(DedoFieldIdFn fn) { return DEDO_ROUTINE_CAST_(fn); }

/* Unchecked casts, kept for existing hosts: they pass through VwEntry, the
   generic function type, so compilers accept ANY function without a
   warning, including one of the wrong prototype or calling convention.
   Prefer the typed casts above for routines. */
#define DEDO_AS_ROUTINE(fn) ((SoRoutine)(VwEntry)(fn))
#define DEDO_AS_ENTRY(fn) ((VwEntry)(fn))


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

/* Each request writes its answer into the host's buffer, little-endian,
   byte by byte (the buffer needs no alignment), and nothing beyond it.
   "16-bit" answers are exactly 2 bytes: read them into a uint16_t;
   "32-bit" ones 4 bytes, into a uint32_t.  Requests 2 to 6 and 10 to 13
   carry no meaning a host can use: they are the fixed constants named
   below, the same in every release; a host may ignore them. */
enum {
    DEDO_INFO_SAVE_SIZE = 1,  /* 16-bit: DEDO_SAVE_RECORD_SIZE, 16 */
    DEDO_INFO_2 = 2,          /* 16-bit: DEDO_INFO_2_VALUE */
    DEDO_INFO_3 = 3,          /* 16-bit: DEDO_INFO_3_VALUE */
    DEDO_INFO_4 = 4,          /* 16-bit: DEDO_INFO_4_VALUE */
    DEDO_INFO_5 = 5,          /* 16-bit: DEDO_INFO_5_VALUE */
    DEDO_INFO_6 = 6,          /* 16-bit: DEDO_INFO_6_VALUE */
    DEDO_INFO_FILE_TYPE = 7,  /* 16-bit: DEDO_FILE_TYPE, 1301 */
    DEDO_INFO_BUILD_DATE = 8, /* 12 bytes: "Mmm dd yyyy" and a zero byte */
    DEDO_INFO_BUILD_TIME = 9, /* 9 bytes: "hh:mm:ss" and a zero byte */
    DEDO_INFO_10 = 10,        /* 16-bit: DEDO_INFO_10_VALUE */
    DEDO_INFO_11 = 11,        /* 16-bit: DEDO_INFO_11_VALUE */
    DEDO_INFO_12 = 12,        /* 32-bit: DEDO_INFO_12_VALUE */
    DEDO_INFO_13 = 13,        /* 32-bit: DEDO_INFO_13_VALUE */
    DEDO_INFO_LAST = 13
};

#define DEDO_INFO_2_VALUE 28u
#define DEDO_INFO_3_VALUE 10332u
#define DEDO_INFO_4_VALUE 400u
#define DEDO_INFO_5_VALUE 440u
#define DEDO_INFO_6_VALUE 1u
#define DEDO_INFO_10_VALUE 0u
#define DEDO_INFO_11_VALUE 0u
#define DEDO_INFO_12_VALUE 0x12345678u
#define DEDO_INFO_13_VALUE 0u

/* The build date's day has a blank for its leading zero: "Mar  4 2026". */
#define DEDO_INFO_DATE_SIZE 12
#define DEDO_INFO_TIME_SIZE 9
#define DEDO_INFO_MAX_SIZE 12 /* the longest answer, in bytes */

/* The format's file-type number (request 7) and its name. */
#define DEDO_FILE_TYPE 1301
#define DEDO_FORMAT_NAME "dEDO Fields File"

/* ---- The entry-point table (VwGetRtns) --------------------------------- */

/* The version a host passes to VwGetRtns says how many entries its table has
   room for.  Only the low 16 bits count and every version is accepted:
   below 19 the filter writes entries 0 to 17, from 19 also 18, from 22
   also 19 to 21, from 29 also 22 to 32.  Entries a version does not reach
   are left as the host had them.  Entries 0 to 14 are the entry points,
   the same in every version; 17 and 18 hold the no-op routine; all others
   are written as 0.  A new host passes DEDO_RTNS_VERSION with a table of
   DEDO_ENTRIES_MAX entries. */
#define DEDO_RTNS_VERSION_19 19 /* and up: 19 entries */
#define DEDO_RTNS_VERSION_22 22 /* and up: 22 entries */
#define DEDO_RTNS_VERSION_29 29 /* and up: 33 entries, every one there is */
#define DEDO_RTNS_VERSION DEDO_RTNS_VERSION_29
#define DEDO_ENTRIES_MAX 33
/* The number of entries VwGetRtns writes for version v. */
#define DEDO_ENTRIES_FOR_VERSION(v)                       \
    (((v) & 0xFFFFu) >= DEDO_RTNS_VERSION_29   ? 33       \
     : ((v) & 0xFFFFu) >= DEDO_RTNS_VERSION_22 ? 22       \
     : ((v) & 0xFFFFu) >= DEDO_RTNS_VERSION_19 ? 19       \
                                               : 18)

/* Entry slots; cast each to its type (VwStreamReadFn, ...) before calling. */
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

/* ---- Entry points -------------------------------------------------------- */

/* The library exports exactly these 20 names.  "From a routine" says what a
   call made from inside a routine of the same record's running VwStreamRead
   or VwStreamSection does. */

/* Fill table with the entry points for version (see above) and answer
   table.  table must have room for DEDO_ENTRIES_FOR_VERSION(version)
   entries.  Needs no record; callable at any time. */
DEDO_API VwEntry *DEDO_CALL VwGetRtns(VwEntry *table, uint32_t version);

/* A new ProcRecord: its SaveRecord all zero, no stream, every routine the
   no-op, both user words 0.  NULL when the heap has no room.  The record
   is the filter's until VwFreeProc.  Callable at any time. */
DEDO_API ProcRecord *DEDO_CALL VwAllocProc(void);
/* Release the record; the handle is invalid afterwards.  A stream still
   open is released with it (its HostFile is not touched).
   From a routine: refused, nothing happens. */
DEDO_API void DEDO_CALL VwFreeProc(ProcRecord *proc);

/* Store word at *place (nothing when place is NULL) and set every routine
   of the record back to the no-op.  The word and the place are the host's
   own: the filter gives them no meaning, and a host with no use for them
   passes 0 and NULL.
   From a routine: allowed; no routine is called after it returns, so the
   read runs on to its end and, the final break no longer answered,
   answers 0. */
DEDO_API void DEDO_CALL VwLocalUp(uint32_t word, uint32_t *place, ProcRecord *proc);
/* Store word at *place (nothing when place is NULL); nothing else.
   From a routine: allowed. */
DEDO_API void DEDO_CALL VwLocalDown(uint32_t word, uint32_t *place);

/* Install routine under id (low 16 bits): 1..118 set that number, 121 sets
   121 and 4; 0, 119, 120 and every other number are ignored.  A NULL
   routine installs the no-op, which the filter does not call.  Install
   through the typed casts (dedo_char_routine, ...).
   From a routine: allowed; the next call of that number goes to the new
   routine, also later in the same chunk. */
DEDO_API void DEDO_CALL VwSetSoRtn(uint32_t id, SoRoutine routine, ProcRecord *proc);
/* Set the two words passed last to every routine call; any values.
   From a routine: allowed; the next call carries the new words. */
DEDO_API void DEDO_CALL VwSetUser(uintptr_t user1, uintptr_t user2, ProcRecord *proc);

/* Copy the 16-byte SaveRecord out to save16.  save16 needs 16 bytes of any
   alignment.  Between reads it holds where the next read starts.
   From a routine: allowed; it gives the record as it stands: resumePos is
   still the chunk's start, tagEndPos and fieldCounter are those of the last
   tag (inside routine 50 the counter is already advanced). */
DEDO_API void DEDO_CALL VwGetData(void *save16, ProcRecord *proc);
/* Copy 16 bytes from save16 over the SaveRecord.  Give back only bytes that
   VwGetData gave out for a stream on the same file: the next VwStreamRead
   then repeats, call for call, the chunk that followed them.
   From a routine: allowed; the running call goes on with the new flags,
   elementSet, tagEndPos and fieldCounter, and a read's end writes resumePos
   over the restored one. */
DEDO_API void DEDO_CALL VwSetData(const void *save16, ProcRecord *proc);

/* Write the answer to request (low 16 bits) into buffer and answer 1 when
   it is one of 1..13; answer 0 and write nothing otherwise.  buffer needs
   room for the answer (DEDO_INFO_MAX_SIZE covers all).  Needs no record;
   callable at any time and from any thread. */
DEDO_API uint32_t DEDO_CALL VwGetInfo(void *buffer, uint32_t request);

/* Open a stream on file: set the SaveRecord to resumePos 0, tagEndPos 0,
   flags DEDO_FLAG_TEXT_OUTPUT, elementSet 0, fieldCounter 0, take a reader
   with a 2048-byte buffer from the heap, seek(file, 0, 0), and write
   DEDO_SECTION_TYPE into word 1 of streamInfo (nothing when streamInfo is
   NULL).  hostNumber is a number of the host's own (its low 16 bits) and
   unused is not used: the filter ignores both; pass 0.  A stream already
   open on the record is released first.  The file stays the host's; the
   filter keeps it until VwStreamClose.
   Answers 0, or -1 when the heap had no room (then the record has no
   stream).  From a routine: refused, -1. */
DEDO_API int16_t DEDO_CALL VwStreamOpen(HostFile file, uint32_t hostNumber, uint32_t unused, void *streamInfo,
                                        ProcRecord *proc);
/* Announce the one section: routine 18 (0, 0, 0), then routine 90
   (DEDO_SECTION_TYPE).  Every call does the same, also without a stream.
   Answers 0.  From a routine: refused, 0, nothing called. */
DEDO_API int16_t DEDO_CALL VwStreamSection(HostFile unused, ProcRecord *proc);
/* Translate the next chunk: move to resumePos, call routine 88, then report
   text, breaks and field marks until a break's answer ends the chunk or the
   input ends; store where it stopped in resumePos.  Answers
     1   a break answered 1 (DEDO_CHUNK_DONE);
     -4  a break answered -4 (DEDO_CHUNK_ABORT);
     otherwise the scan ended with -1 -- at the end of input, at a failed
         file read, or because a break answered -1 -- and the filter sent
         the break of kind 2 (DEDO_BREAK_END); the read answers the low 16
         bits of what routine 5 answered to it (0 when routine 5 is not
         installed).
   After 1 and -4, and after a break answered -1 in the middle of the file,
   the next read goes on right after the byte or tag that ended the chunk.
   At the end of input every further read sends kind 2 again and answers
   its answer: answer it -1 (or 0), never 1, and read while the result is
   1.  The HostFile argument is not used; pass NULL.
   Without a stream: -1, nothing called.  From a routine: refused, -1. */
DEDO_API int16_t DEDO_CALL VwStreamRead(HostFile unused, ProcRecord *proc);
/* Copy the reader's position into resumePos and answer 0; answer 1 and
   change nothing without a stream.  From a routine: refused, 1. */
DEDO_API int16_t DEDO_CALL VwStreamTell(HostFile unused, ProcRecord *proc);
/* Move the reader to resumePos, seeking the file only when the position is
   outside the bytes last read.  Answers 0, or -1 when the file's seek failed
   (the reader takes the position anyway) or there is no stream.
   From a routine: refused, -1. */
DEDO_API int16_t DEDO_CALL VwStreamSeek(HostFile unused, ProcRecord *proc);
/* Release the reader and answer the file it was opened on; the file is not
   touched.  The record keeps its routines and may be opened again.  NULL
   without a stream.  From a routine: refused, NULL. */
DEDO_API HostFile DEDO_CALL VwStreamClose(HostFile unused, ProcRecord *proc);

/* The no-op routine: takes any arguments, does nothing, answers 0.  One
   routine exported under four names. */
DEDO_API int32_t DEDO_CALL VwDoSpecial(void);
DEDO_API int32_t DEDO_CALL VwGetSectionDataFunc(void);
DEDO_API int32_t DEDO_CALL VwSetSectionDataFunc(void);
DEDO_API int32_t DEDO_CALL VwStreamReadRecord(void);

/* Entry-point types, for hosts that bind through VwGetRtns, dlsym or
   GetProcAddress. */
typedef VwEntry *(DEDO_CALL *VwGetRtnsFn)(VwEntry *table, uint32_t version);
typedef ProcRecord *(DEDO_CALL *VwAllocProcFn)(void);
typedef void(DEDO_CALL *VwFreeProcFn)(ProcRecord *proc);
typedef void(DEDO_CALL *VwLocalUpFn)(uint32_t word, uint32_t *place, ProcRecord *proc);
typedef void(DEDO_CALL *VwLocalDownFn)(uint32_t word, uint32_t *place);
typedef void(DEDO_CALL *VwSetSoRtnFn)(uint32_t id, SoRoutine routine, ProcRecord *proc);
typedef void(DEDO_CALL *VwSetUserFn)(uintptr_t user1, uintptr_t user2, ProcRecord *proc);
typedef void(DEDO_CALL *VwGetDataFn)(void *save16, ProcRecord *proc);
typedef void(DEDO_CALL *VwSetDataFn)(const void *save16, ProcRecord *proc);
typedef uint32_t(DEDO_CALL *VwGetInfoFn)(void *buffer, uint32_t request);
typedef int16_t(DEDO_CALL *VwStreamOpenFn)(HostFile file, uint32_t hostNumber, uint32_t unused, void *streamInfo,
                                           ProcRecord *proc);
typedef int16_t(DEDO_CALL *VwStreamSectionFn)(HostFile unused, ProcRecord *proc);
typedef int16_t(DEDO_CALL *VwStreamReadFn)(HostFile unused, ProcRecord *proc);
typedef int16_t(DEDO_CALL *VwStreamTellFn)(HostFile unused, ProcRecord *proc);
typedef int16_t(DEDO_CALL *VwStreamSeekFn)(HostFile unused, ProcRecord *proc);
typedef HostFile(DEDO_CALL *VwStreamCloseFn)(HostFile unused, ProcRecord *proc);
typedef int32_t(DEDO_CALL *VwDoSpecialFn)(void);

/* ---- Layout checks ------------------------------------------------------- */

#ifdef DEDO_STATIC_ASSERT_
DEDO_STATIC_ASSERT_(sizeof(SaveRecord) == DEDO_SAVE_RECORD_SIZE, "SaveRecord is 16 bytes");
DEDO_STATIC_ASSERT_(offsetof(SaveRecord, tagEndPos) == 4 && offsetof(SaveRecord, flags) == 8 &&
                        offsetof(SaveRecord, elementSet) == 10 && offsetof(SaveRecord, fieldCounter) == 12,
                    "SaveRecord layout");
/* Five pointer-sized slots: 20 bytes on i386, 40 on x86-64. */
DEDO_STATIC_ASSERT_(sizeof(struct HostFileOps) == 5 * sizeof(void *), "HostFileOps is five slots");
DEDO_STATIC_ASSERT_(offsetof(struct HostFileOps, read) == 1 * sizeof(void *) &&
                        offsetof(struct HostFileOps, seek) == 3 * sizeof(void *) &&
                        offsetof(struct HostFileOps, tell) == 4 * sizeof(void *),
                    "HostFileOps slots");
#endif

#ifdef __cplusplus
}
#endif

#endif /* DEDOFIELDS_H */
