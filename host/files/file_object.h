// Where a document's bytes come from, and the HostFile the filter reads
// them through.  A ByteSource is a file, a buffer in memory, or a source a
// host supplies (a Python file object, say); a FileObject is one HostFile
// with its own position over a source (verify opens several on one).
// OpenInput opens a path as the tool and the bindings do: a regular file
// directly, standard input ("-"), pipes, FIFOs and terminals copied into a
// private temporary file first, since the filter seeks back.  Inputs of
// 4 GiB or more are refused: the filter's positions are 32-bit.
#ifndef DEDO_HOST_FILES_FILE_OBJECT_H
#define DEDO_HOST_FILES_FILE_OBJECT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dedofields.h"
#include "files/host_file_head.h"
#include "record/record.h"

namespace dedo::host {

// The largest input the filter can address.
constexpr uint64_t kMaxFileSize = (uint64_t(1) << 32) - 1;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Up to count bytes at pos into buf: the number read (fewer only at the
    // end), or -1 with an errno value in error.
    virtual int64_t ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) = 0;
    // The bytes themselves when they are in memory, else null.
    virtual const char *data() const { return nullptr; }
};

// Bytes in memory, owned (from a string) or borrowed (kept alive by the caller).
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string bytes) : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
    MemorySource(const char *data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    int64_t ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) override;
    const char *data() const override { return data_; }

private:
    std::string owned_;
    const char *data_;
    size_t size_;
};

// An open file descriptor, closed with the source.
class FdSource : public ByteSource {
public:
    FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FdSource() override;
    FdSource(const FdSource &) = delete;
    FdSource &operator=(const FdSource &) = delete;
    uint64_t size() const override { return size_; }
    int64_t ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) override;

private:
    int fd_;
    uint64_t size_;
};

// An input ready to read, or the reason it is not.
struct Input {
    InputFacts facts;
    std::shared_ptr<ByteSource> source;  // null when it could not be opened
    RecordError error;                   // when source is null
};

enum class InputKind {
    kNamed,   // given by name: non-regular files are copied and read
    kWalked,  // met in a walk (-r): non-regular files are refused unopened
};

// Opens path ("-" is standard input).  Messages carry no file name.
Input OpenInput(const std::string &path, InputKind kind = InputKind::kNamed);
// An input over bytes or a source of the host's, with the facts it has.
Input SourceInput(std::shared_ptr<ByteSource> source, InputFacts facts = InputFacts());

// A HostFile with its own position over a source.  Reads of a source not
// in memory go through a cache of cacheBytes, so that the filter's small
// reads cost no system call each.
struct FileObject {
    HostFileHead<FileObject> head;

    std::shared_ptr<ByteSource> source;
    uint64_t pos = 0;
    int readErrno = 0;  // the first read error, 0 if none
    // Where the source gave out before its size, when it did (the file
    // became shorter while it was read); and whether the filter asked for
    // bytes past the end, so that all there was has been read.
    uint64_t endedAt = kNotEnded;
    bool askedPastEnd = false;
    static constexpr uint64_t kNotEnded = ~uint64_t(0);
    FileObserver *observer = nullptr;
    // Whether a NUL byte stood in the first kBinaryProbe bytes read.
    bool sawNul = false;
    // When set, each byte read for the first time is counted in it.
    std::atomic<uint64_t> *progress = nullptr;

    explicit FileObject(std::shared_ptr<ByteSource> s, size_t cacheBytes = size_t(64) << 10);
    FileObject(const FileObject &) = delete;
    FileObject &operator=(const FileObject &) = delete;

    HostFile handle() { return head.handle(); }
    uint64_t size() const { return source->size(); }

    // Internal: serves one read of the filter's.
    int32_t Read(void *buf, uint32_t count, uint32_t *got);

private:
    std::unique_ptr<char[]> cache_;
    size_t cacheBytes_;
    uint64_t cacheStart_ = 0;
    size_t cacheLength_ = 0;
    uint64_t reached_ = 0;  // the end of the bytes read so far
};

}  // namespace dedo::host

#endif
