// The stream entry points: open a reader on the host's file, announce the
// section, translate one chunk per read, tell, seek and close.  Every read
// starts at resumePos and stores its end there, so a restored SaveRecord
// repeats a chunk exactly.
#include <string.h>

#include "interface/host_calls.h"
#include "markup/scanner.h"
#include "stream/byte_reader.h"

extern "C" {

DEDO_API int16_t DEDO_CALL VwStreamOpen(HostFile file, uint32_t, uint32_t, void *streamInfo, ProcRecord *p) {
    if (p->streamCallRunning) return -1;
    p->save.resumePos = 0;
    p->save.tagEndPos = 0;
    p->save.flags = DEDO_FLAG_TEXT_OUTPUT;
    p->save.elementSet = 0;
    p->save.fieldCounter = 0;
    // Opening again without a close would otherwise leak the old reader.
    if (p->reader != nullptr) (void)dedo::ReaderDestroy(p->reader);
    p->reader = dedo::ReaderCreate(file);
    if (p->reader == nullptr) return -1;
    (void)dedo::ReaderSeek(p->reader, 0);
    if (streamInfo != nullptr) {
        const uint32_t type = DEDO_SECTION_TYPE;
        memcpy(static_cast<unsigned char *>(streamInfo) + 4, &type, sizeof type);
    }
    return 0;
}

// Section and read call the host's routines; while they run, the record is
// marked so that a routine calling back into this record's stream is
// refused (see streamCallRunning).  Only these entry points look at the
// mark; the scan itself never does.
DEDO_API int16_t DEDO_CALL VwStreamSection(HostFile, ProcRecord *p) {
    if (p->streamCallRunning) return 0;
    p->streamCallRunning = 1;
    dedo::CallSectionBegin(p);
    dedo::CallSectionType(p);
    p->streamCallRunning = 0;
    return 0;
}

DEDO_API int16_t DEDO_CALL VwStreamRead(HostFile, ProcRecord *p) {
    dedo::ByteReader *r = p->reader;
    if (r == nullptr || p->streamCallRunning) return DEDO_CHUNK_STOP;
    p->streamCallRunning = 1;
    (void)dedo::ReaderSeek(r, p->save.resumePos);
    dedo::CallChunkBegin(p);
    int16_t result = dedo::ScanChunk(r, p);
    if (result == DEDO_CHUNK_STOP) result = dedo::CallBreak(p, DEDO_BREAK_END);
    p->save.resumePos = dedo::ReaderResumePos(r);
    p->streamCallRunning = 0;
    return result;
}

DEDO_API int16_t DEDO_CALL VwStreamTell(HostFile, ProcRecord *p) {
    if (p->reader == nullptr || p->streamCallRunning) return 1;
    p->save.resumePos = dedo::ReaderResumePos(p->reader);
    return 0;
}

DEDO_API int16_t DEDO_CALL VwStreamSeek(HostFile, ProcRecord *p) {
    if (p->reader == nullptr || p->streamCallRunning) return -1;
    return dedo::ReaderSeek(p->reader, p->save.resumePos);
}

DEDO_API HostFile DEDO_CALL VwStreamClose(HostFile, ProcRecord *p) {
    if (p->reader == nullptr || p->streamCallRunning) return nullptr;
    HostFile file = dedo::ReaderDestroy(p->reader);
    p->reader = nullptr;
    return file;
}

}  // extern "C"
