// Byte sinks and the spool: bytes kept in memory up to a limit and beyond
// it in a private temporary file that has no name (removed by the system on
// every exit, signals included), so that a record of any size costs a
// bounded amount of memory.
#ifndef DEDO_HOST_SPOOL_H
#define DEDO_HOST_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "record.h"

namespace dedo::host {

// Where output bytes go.  Write answers false once the bytes could not all
// be written; error() then says why.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const char *data, size_t size) = 0;
    const std::string &error() const { return error_; }

protected:
    std::string error_;
};

// Writes straight to a file descriptor (the caller buffers).
class FdSink : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool Write(const char *data, size_t size) override;
    int fd() const { return fd_; }
    int lastErrno() const { return errno_; }

private:
    int fd_;
    int errno_ = 0;
};

// Gathers small writes into larger ones for another sink.
class BufferedSink : public ByteSink {
public:
    explicit BufferedSink(ByteSink &out, size_t capacity = size_t(64) << 10);
    bool Write(const char *data, size_t size) override;
    bool Write(std::string_view s) { return Write(s.data(), s.size()); }
    // Hands what is gathered on; false once any write failed.
    bool Flush();

private:
    ByteSink &out_;
    std::string buf_;
    size_t capacity_;
};

// A temporary file in $TMPDIR (else /tmp) that no name refers to, opened
// for reading and writing; -1 with a reason when none could be made.
int MakeAnonymousFile(std::string &error);

class Spool : public ByteSink {
public:
    // Bytes kept in memory before the spool moves to a temporary file.
    static constexpr size_t kDefaultMemory = size_t(1) << 20;

    explicit Spool(size_t memoryLimit = kDefaultMemory);
    ~Spool() override;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Appends.
    bool Write(const char *data, size_t size) override;
    // Replaces bytes already written.
    bool Overwrite(uint64_t offset, const void *data, size_t size);
    // Reads bytes already written; false when they are not all there.
    bool Read(uint64_t offset, void *data, size_t size) const;
    // Hands [offset, offset + length) to fn in pieces of at most 64 KiB.
    // With utf8, pieces end only between characters of valid UTF-8.
    bool Pieces(uint64_t offset, uint64_t length, const PieceFn &fn, bool utf8 = false) const;
    bool CopyTo(ByteSink &out) const;

    uint64_t size() const { return fileSize_ + mem_.size(); }
    bool inFile() const { return fd_ >= 0; }
    bool failed() const { return !error_.empty(); }
    // Empties the spool and gives its memory and file back.
    void Clear();

private:
    bool MoveToFile();
    bool FlushPending();
    size_t Pending() const;

    size_t limit_;
    // In memory: every byte.  In the file: the bytes after the file's end,
    // written out once they fill kPendingBytes.
    std::string mem_;
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    mutable std::string readBuffer_;
    // What was last read of the file, so that reading back many small
    // ranges in order costs one system call per window.
    mutable std::string window_;
    mutable uint64_t windowStart_ = 0;
};

}  // namespace dedo::host

#endif
