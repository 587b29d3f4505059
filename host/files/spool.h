// The spool: bytes kept in memory up to a limit and beyond it in a private
// temporary file that has no name (removed by the system on every exit,
// signals included), so that a record of any size costs a bounded amount
// of memory; and the reader that hands them back in order.
#ifndef DEDO_HOST_FILES_SPOOL_H
#define DEDO_HOST_FILES_SPOOL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/sinks.h"
#include "record/record.h"

namespace dedo::host {

class SpoolReader;

class Spool : public ByteSink {
public:
    // Bytes kept in memory before the spool moves to a temporary file.
    static constexpr size_t kDefaultMemory = size_t(1) << 20;

    explicit Spool(size_t memoryLimit = kDefaultMemory);
    ~Spool() override;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Appends.  Called per piece and per mark: what fits the last block is
    // copied here, the rest (another block, moving to a file, writing the
    // file) is WriteAside's.
    bool Write(const char *data, size_t size) override {
        if (size - 1 < size_t(blockEnd_ - at_)) {  // 0 < size <= room
            CopyBytes(at_, data, size);
            at_ += size;
            return true;
        }
        return WriteAside(data, size);
    }
    // Replaces bytes already written.
    bool Overwrite(uint64_t offset, const void *data, size_t size);
    // Reads bytes already written; false when they are not all there.
    bool Read(uint64_t offset, void *data, size_t size) const;
    // Hands [offset, offset + length) to fn in pieces of at most 64 KiB.
    // With utf8, pieces end only between characters of valid UTF-8.
    bool Pieces(uint64_t offset, uint64_t length, const PieceFn &fn, bool utf8 = false) const;
    bool CopyTo(ByteSink &out) const;

    uint64_t size() const { return fileSize_ + inMemory(); }
    bool inFile() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    // Empties the spool and gives its memory and file back.
    void Clear();

private:
    friend class SpoolReader;
    bool WriteAside(const char *data, size_t size);
    bool Fail(const char *what, int error);
    bool NewBlock();
    bool MoveToFile();
    bool FlushPending();
    size_t inMemory() const {
        return blocks_.empty() ? 0 : (blocks_.size() - 1) * blockBytes_ + size_t(at_ - blocks_.back().get());
    }
    // The bytes in memory from offset on (an offset into the memory part)
    // up to the end of their block.
    std::string_view InMemory(uint64_t offset) const;
    // fn(bytes, n) for each block's run of the size bytes in memory from
    // offset (an offset of the whole spool, past the file's end) on.
    template <class Fn>
    void EachInMemory(uint64_t offset, size_t size, Fn fn) const;

    size_t limit_;
    // The memory part: whole blocks, the last one filled up to at_.  In
    // memory every byte is there; once in the file, one block holds the
    // bytes after the file's end until it fills.  at_ == blockEnd_ once the
    // spool failed, so that no write takes the fast way.
    size_t blockBytes_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *at_ = nullptr, *blockEnd_ = nullptr;
    bool failed_ = false;
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    mutable std::string readBuffer_;
    // What was last read of the file, so that reading back many small
    // ranges in order costs one system call per window.
    mutable std::string window_;
    mutable uint64_t windowStart_ = 0;
};

// Reads a spool once from its start, in order, handing out views of its
// bytes where they lie: in its memory, or in a window read from its file.
// The spool is not written while a reader is in use.
class SpoolReader {
public:
    explicit SpoolReader(const Spool &spool, size_t windowBytes = size_t(64) << 10)
        : spool_(spool), windowBytes_(windowBytes) {}

    // The next length bytes, handed to fn in one piece or more (a view
    // that lasts until this reader's next read); false when they are not
    // all there.
    template <typename Fn>
    bool Pieces(uint64_t length, Fn &&fn) {
        while (length > 0) {
            if (at_ == end_ && !Next()) return false;
            const size_t n = size_t(std::min<uint64_t>(length, uint64_t(end_ - at_)));
            fn(std::string_view(at_, n));
            at_ += n;
            length -= n;
        }
        return true;
    }
    // The next size bytes into to.
    bool Copy(void *to, size_t size) {
        if (size_t(end_ - at_) >= size) {
            std::memcpy(to, at_, size);
            at_ += size;
            return true;
        }
        char *p = static_cast<char *>(to);
        return Pieces(size, [&p](std::string_view v) {
            std::memcpy(p, v.data(), v.size());
            p += v.size();
        });
    }
    // The next byte; false at the end.
    bool Byte(uint8_t &b) {
        if (at_ == end_ && !Next()) return false;
        b = uint8_t(*at_++);
        return true;
    }
    // A number in seven-bit groups, low group first, the high bit of each
    // byte set when another follows.
    bool Varint(uint64_t &v) {
        v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!Byte(b)) return false;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    uint64_t position() const { return next_ - uint64_t(end_ - at_); }

private:
    // Makes [at_, end_) the bytes from next_ on that are at hand: false at
    // the end, or when the file cannot be read.
    bool Next();

    const Spool &spool_;
    size_t windowBytes_;
    std::unique_ptr<char[]> window_;
    // The view: at_ is the next byte to hand out, end_ the view's end, and
    // next_ the spool's offset of end_.
    const char *at_ = nullptr, *end_ = nullptr;
    uint64_t next_ = 0;
};

}  // namespace dedo::host

#endif
