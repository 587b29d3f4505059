/* Uses every part of the public header, so that compiling this file in each
   dialect (C90, C99, C11, C++98, C++11, C++17) with every warning an error
   shows the header clean there.  Compiled, never run. */
#include "dedofields.h"

#if DEDO_VERSION_NUMBER < 1001000L
#error "version macros below the release that has them"
#endif

/* Every callback below either folds its parameters into its result or casts them to void, because
   an unused parameter would be a warning and so fail the build. */
static int32_t DEDO_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    (void)user1, (void)user2;
    return (int32_t)ch;
}
static int32_t DEDO_CALL OnFieldOpen(uint32_t one, uintptr_t user1, uintptr_t user2) {
    /* With uintptr_t in the sum the result can be wider than 32 bits, so the narrowing to int32_t
       is written out rather than left implicit. */
    return (int32_t)(one + user1 + user2);
}
static int32_t DEDO_CALL OnBreak(uint32_t kind, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    (void)zero, (void)user1, (void)user2;
    /* Answers stop for DEDO_BREAK_END and continue for any other kind, so both chunk answers are
       compiled. */
    return kind == DEDO_BREAK_END ? DEDO_CHUNK_STOP : DEDO_CHUNK_CONTINUE;
}
static int32_t DEDO_CALL OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
    return (int32_t)(a + b + c + user1 + user2);
}
static int32_t DEDO_CALL OnFieldBegin(uint32_t mark, uint32_t counter, const uint32_t *secondId, uintptr_t user1,
                                      uintptr_t user2) {
    /* secondId comes by pointer and is read without a null test, so a caller must pass a valid
       one. */
    return (int32_t)(mark + counter + *secondId + user1 + user2);
}
static int32_t DEDO_CALL OnFieldEnd(uint32_t mark, uint32_t counter, uintptr_t user1, uintptr_t user2) {
    return (int32_t)(mark + counter + user1 + user2);
}
static int32_t DEDO_CALL OnChunkBegin(uint32_t one, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    return (int32_t)(one + zero + user1 + user2);
}
static int32_t DEDO_CALL OnSectionType(uint32_t type, uintptr_t user1, uintptr_t user2) {
    return (int32_t)(type + user1 + user2);
}
static int32_t DEDO_CALL OnFieldId(uint32_t firstId, uintptr_t user1, uintptr_t user2) {
    return (int32_t)(firstId + user1 + user2);
}

/* Leaves buf untouched and reports zero bytes whatever count asks for; got must be writable. */
static int32_t DEDO_CALL FileRead(HostFile file, void *buf, uint32_t count, uint32_t *got) {
    (void)file, (void)buf, (void)count;
    *got = 0;
    return 0;
}
static int32_t DEDO_CALL FileSeek(HostFile file, uint32_t whence, uint32_t pos) {
    (void)file;
    return (int32_t)(whence + pos);
}
static int32_t DEDO_CALL FileTell(HostFile file, uint32_t *pos) {
    (void)file;
    *pos = 0;
    return 0;
}

struct FieldName {
    const char *keyword;
    uint32_t firstId, secondId;
};
/* DEDO_FIELD_LIST applies this macro to its rows: a row of "K", 1, 2 becomes {"K", 1, 2}, with the
   trailing comma separating it from the next. C90 accepts the comma left after the last row of an
   array initializer. */
#define HEADER_USE_ROW(keyword, firstId, secondId) {keyword, firstId, secondId},
static const struct FieldName kFields[] = {DEDO_FIELD_LIST(HEADER_USE_ROW)};

/* Answers something that depends on every use, so that none is unused. */
int dedo_header_use(VwEntry *table, ProcRecord *proc);
/* The table needs at least DEDO_ENTRIES_MAX entries, since its last one is called below, and it
   must be writable, since one entry is replaced. */
int dedo_header_use(VwEntry *table, ProcRecord *proc) {
    /* Filled by position, because designated initializers exist in neither C90 nor these C++
       dialects; the order must therefore follow the members in the header. */
    struct HostFileOps ops = {NULL, FileRead, NULL, FileSeek, FileTell};
    /* The size macro is divided by 4, the bytes in a uint32_t, to give an element count. */
    uint32_t streamInfo[DEDO_STREAM_INFO_SIZE / 4] = {0, 0};
    unsigned char save[DEDO_SAVE_RECORD_SIZE];
    unsigned char info[DEDO_INFO_MAX_SIZE];
    /* The length must match the assignments to typed[0] through typed[8], as the loop after them
       passes on every element. */
    SoRoutine typed[9];
    VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)table[DEDO_ENTRY_SET_SO_RTN];
    int n = 0;
    /* Declared up here because C90 allows no declaration inside a for statement. */
    size_t i;

    /* Each typed cast takes one callback signature, so a routine whose parameters differ from the
       header's stops the compilation here. */
    typed[0] = dedo_char_routine(OnChar);
    typed[1] = dedo_field_open_routine(OnFieldOpen);
    typed[2] = dedo_break_routine(OnBreak);
    typed[3] = dedo_section_begin_routine(OnSectionBegin);
    typed[4] = dedo_field_begin_routine(OnFieldBegin);
    typed[5] = dedo_field_end_routine(OnFieldEnd);
    typed[6] = dedo_chunk_begin_routine(OnChunkBegin);
    typed[7] = dedo_section_type_routine(OnSectionType);
    typed[8] = dedo_field_id_routine(OnFieldId);
    for (i = 0; i < sizeof typed / sizeof typed[0]; i++) setSoRtn(DEDO_SO_CHAR, typed[i], proc);

    /* As hosts written before the typed casts do it: still accepted. */
    setSoRtn(DEDO_SO_CHAR, DEDO_AS_ROUTINE(OnChar), proc);
    setSoRtn(DEDO_SO_BREAK, DEDO_AS_ROUTINE(OnBreak), proc);
    table[DEDO_ENTRY_NOOP17] = DEDO_AS_ENTRY(OnChar);

    ((VwGetRtnsFn)table[DEDO_ENTRIES_MAX - 1])(table, DEDO_RTNS_VERSION);
    ((VwLocalUpFn)table[DEDO_ENTRY_LOCAL_UP])(0, NULL, proc);
    ((VwSetUserFn)table[DEDO_ENTRY_SET_USER])(1, 2, proc);
    ((VwGetDataFn)table[DEDO_ENTRY_GET_DATA])(save, proc);
    ((VwSetDataFn)table[DEDO_ENTRY_SET_DATA])(save, proc);
    n += (int)((VwGetInfoFn)table[DEDO_ENTRY_GET_INFO])(info, DEDO_INFO_FILE_TYPE);
    n += ((VwStreamOpenFn)table[DEDO_ENTRY_STREAM_OPEN])(&ops, 0, 0, streamInfo, proc);
    n += ((VwStreamSectionFn)table[DEDO_ENTRY_STREAM_SECTION])(NULL, proc);
    n += ((VwStreamReadFn)table[DEDO_ENTRY_STREAM_READ])(NULL, proc);
    n += ((VwStreamTellFn)table[DEDO_ENTRY_STREAM_TELL])(NULL, proc);
    n += ((VwStreamSeekFn)table[DEDO_ENTRY_STREAM_SEEK])(NULL, proc);
    /* The comparison adds 1 when the pointer handed back is the ops given to the open call,
       otherwise 0. */
    n += ((VwStreamCloseFn)table[DEDO_ENTRY_STREAM_CLOSE])(NULL, proc) == &ops;
    ((VwLocalDownFn)table[DEDO_ENTRY_LOCAL_DOWN])(0, NULL);
    ((VwFreeProcFn)table[DEDO_ENTRY_FREE_PROC])(proc);
    n += ((VwAllocProcFn)table[DEDO_ENTRY_ALLOC_PROC])() != NULL;
    n += ((VwDoSpecialFn)table[DEDO_ENTRY_NOOP18])();

    n += (int)(sizeof kFields / sizeof kFields[0]) == DEDO_FIELD_COUNT;
    n += (int)kFields[DEDO_FIELD_COUNT - 1].firstId + (int)kFields[0].keyword[0];
    /* 0x10013 is 19 with bit 16 set, so the macro is expanded for a small version and for one
       wider than 16 bits. */
    n += DEDO_ENTRIES_FOR_VERSION(18u) + DEDO_ENTRIES_FOR_VERSION(0x10013u);
    n += (int)(DEDO_FIELD_MARK + DEDO_SECTION_TYPE + DEDO_INFO_12_VALUE + DEDO_FLAG_TEXT_OUTPUT);
    n += DEDO_VERSION_MAJOR + DEDO_VERSION_MINOR + DEDO_VERSION_PATCH + DEDO_FILE_TYPE;
    n += (int)sizeof(DEDO_FORMAT_NAME) + DEDO_SO_MAX + DEDO_INFO_LAST + DEDO_INFO_DATE_SIZE + DEDO_INFO_TIME_SIZE;
    /* Returning the sum keeps the results gathered in n from counting as set but unused. */
    return n;
}
