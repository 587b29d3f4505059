// The byte reader's slow paths: creation, release, seeks and refills.
#include "stream/byte_reader.h"

#include "interface/host_calls.h"
#include "platform/heap.h"

namespace dedo {

// remaining only drops below 0 through repeated reports of end of input;
// it is held here so that no number of reports can wrap it.
enum { kRemainingFloor = -16384 };

ByteReader *ReaderCreate(HostFile file) {
    void *block = PlatformHeapAlloc(PlatformProcessHeap(), sizeof(ByteReader));
    if (block == nullptr) return nullptr;
    ByteReader *r = static_cast<ByteReader *>(block);
    r->allocBase = block;
    r->bufferPos = 0;
    r->validCount = 0;
    r->remaining = 0;
    r->cursor = r->buffer;
    r->file = file;
    r->lastReadFailed = 0;
    return r;
}

HostFile ReaderDestroy(ByteReader *r) {
    HostFile file = r->file;
    PlatformHeapFree(PlatformProcessHeap(), r->allocBase);
    return file;
}

int16_t ReaderSeekOutside(ByteReader *r, uint32_t target) {
    r->validCount = 0;
    r->remaining = 0;
    r->lastReadFailed = 0;
    const int32_t rc = FileSeek(r->file, target);
    r->bufferPos = target;
    return rc == 0 ? 0 : -1;
}

int16_t ReaderRefill(ByteReader *r) {
    r->bufferPos += r->validCount;
    uint32_t filePos = 0;
    (void)FileTell(r->file, &filePos);
    if (filePos != r->bufferPos) (void)FileSeek(r->file, r->bufferPos);
    uint32_t got = 0;
    const int32_t rc = FileRead(r->file, r->buffer, kReaderBufferSize, &got);
    r->lastReadFailed = rc != 0;
    if (rc != 0) got = 0;
    if (got > kReaderBufferSize) got = kReaderBufferSize;  // never more than the buffer holds
    r->validCount = got;
    r->buffer[got] = kReaderSentinel;
    for (int i = 1; i <= kReaderTailZeros; i++) r->buffer[got + i] = 0;
    if (got == 0) {
        if (r->remaining < kRemainingFloor) r->remaining = kRemainingFloor;
        return -1;
    }
    r->cursor = r->buffer + 1;
    r->remaining = static_cast<int16_t>(got - 1);
    return r->buffer[0];
}

}  // namespace dedo
