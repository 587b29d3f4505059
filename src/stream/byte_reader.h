// The buffered byte reader over the host's file object: 2048 bytes at a
// time, one step back, absolute seeks.  It is the only code that calls the
// HostFile operations.  ReaderNext's fast path is inline for the scanners.
#ifndef DEDO_STREAM_BYTE_READER_H
#define DEDO_STREAM_BYTE_READER_H

#include <stddef.h>
#include <stdint.h>

#include "dedofields.h"

namespace dedo {

enum { kReaderBufferSize = 2048, kReaderTailZeros = 3 };

// The buffer and the numbers that describe it:
//
//   buffer:  [0 ............ validCount)  [validCount]  [validCount + 1..3]
//             bytes of the file from        the sentinel  0, 0, 0
//             bufferPos on                  "<"
//                          ^cursor ------ remaining ----^
//
// - While remaining > 0: cursor + remaining == buffer + validCount, and
//   cursor[0] is the next byte to hand out.  At 0 the cursor means nothing
//   (a seek outside the data or the end leaves it where it was).
// - buffer[validCount] is a "<" that no read delivered and the three bytes
//   after it are 0, after every refill: a loop over the buffered data stops
//   at the sentinel as at a tag, and may read the three bytes after any
//   byte of the data, without a bounds test of its own.
// - The position is bufferPos + validCount - remaining, always.
// - remaining < 0 only after the end of input was reported, one step per
//   report not taken back (ReaderUnget takes one back).
struct ByteReader {
    int16_t remaining;       // buffered bytes not yet handed out
    uint32_t validCount;     // valid bytes in buffer, 0..2048
    uint32_t bufferPos;      // file position of buffer[0]
    const uint8_t *cursor;   // next byte to hand out while remaining > 0
    HostFile file;           // set at creation, never changed
    void *allocBase;         // this block, released through it
    uint8_t lastReadFailed;  // the last refill's read answered failure
    uint8_t buffer[kReaderBufferSize + 1 + kReaderTailZeros];  // the data, the sentinel, the zeros
};

enum : uint8_t { kReaderSentinel = '<' };

ByteReader *ReaderCreate(HostFile file);
HostFile ReaderDestroy(ByteReader *r);
// A seek that empties the buffer and asks the file; ReaderSeek's slow path.
int16_t ReaderSeekOutside(ByteReader *r, uint32_t target);

// Move to target: inside the buffered data without a HostFile call, else
// through ReaderSeekOutside.  0, or -1 when the HostFile seek failed.
inline int16_t ReaderSeek(ByteReader *r, uint32_t target) {
    const uint32_t offset = target - r->bufferPos;
    if (offset < r->validCount) {
        r->remaining = static_cast<int16_t>(r->validCount - offset);
        r->cursor = r->buffer + offset;
        return 0;
    }
    return ReaderSeekOutside(r, target);
}
int16_t ReaderRefill(ByteReader *r);

inline uint32_t ReaderTell(const ByteReader *r) {
    return r->bufferPos + r->validCount - static_cast<uint32_t>(static_cast<int32_t>(r->remaining));
}

// The next byte as 0..255, or -1 at end of input.  Reporting the end uses
// up a position just as a byte does.
inline int32_t ReaderNext(ByteReader *r) {
    r->remaining = static_cast<int16_t>(r->remaining - 1);
    if (r->remaining >= 0) return *r->cursor++;
    return ReaderRefill(r);
}

// Undo the ReaderNext just before, whether it gave a byte or the end.
inline void ReaderUnget(ByteReader *r) {
    r->remaining = static_cast<int16_t>(r->remaining + 1);
    if (r->remaining > 0) r->cursor--;
}

// A copy of the reader's cursor and end held in locals, for the loops that
// read a tag or an attribute byte by byte.  Next and Unget behave exactly as
// ReaderNext and ReaderUnget; inside the buffered data they touch only the
// two locals, and the refill and the end of input go through the reader.
// Sync writes the position back; call it before anything else uses the
// reader, and last.
class ReaderCursor {
public:
    explicit ReaderCursor(ByteReader *r) : r_(r) { Load(); }

    int32_t Next() {
        if (c_ != end_) return *c_++;
        return Slow();
    }
    // Undo the Next just before.  In the buffered data that Next came from
    // the buffer, so the byte is still there.
    void Unget() {
        if (end_ != nullptr) {
            c_--;
        } else {
            ReaderUnget(r_);
            Load();
        }
    }
    void Sync() {
        if (end_ != nullptr) {
            r_->cursor = c_;
            r_->remaining = static_cast<int16_t>(end_ - c_);
        }
    }
    ByteReader *reader() const { return r_; }
    // The buffered bytes from the cursor on, for loops that scan them in
    // place; none while every Next goes through the reader.
    const uint8_t *Data() const { return c_; }
    size_t Available() const { return static_cast<size_t>(end_ - c_); }
    void Advance(size_t n) { c_ += n; }
    // Take the reader's position afresh, after it was moved directly.
    void Load() {
        if (r_->remaining > 0) {
            c_ = r_->cursor;
            end_ = c_ + r_->remaining;
        } else {
            c_ = end_ = nullptr;  // every Next goes through the reader
        }
    }

private:
    int32_t Slow() {
        Sync();
        const int32_t b = ReaderNext(r_);
        Load();
        return b;
    }

    ByteReader *r_;
    const uint8_t *c_;
    const uint8_t *end_;
};

// The sources of bytes of the decoders written over any source
// (markup/utf8.h, markup/references.h): the reader, through ReaderNext and
// ReaderUnget, and bytes in memory with the end of input after them, for
// the checks of the in-place forms against the decoders.
struct ReaderBytes {
    ByteReader *r;
    int32_t Next() { return ReaderNext(r); }
    void Unget() { ReaderUnget(r); }
};

struct MemoryBytes {
    const uint8_t *bytes;
    int count;
    int at = 0;  // bytes taken; past count, ends of input reported
    constexpr int32_t Next() { return at < count ? bytes[at++] : (at++, -1); }
    constexpr void Unget() { at--; }
};

// Where the next read should start: the reader's position, except after a
// failed read, whose first undelivered byte is tried again.
inline uint32_t ReaderResumePos(const ByteReader *r) {
    return r->lastReadFailed ? r->bufferPos + r->validCount : ReaderTell(r);
}

}  // namespace dedo

#endif
