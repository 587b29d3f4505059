// The spool: memory up to its limit, then a nameless temporary file
// written in large pieces and read back through a window.
#include "files/spool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/fd_io.h"

namespace dedo::host {

namespace {

// In a file, bytes are gathered into writes of up to this many (or the
// spool's memory, if less).
constexpr size_t kPendingBytes = size_t(64) << 10;
constexpr size_t kPieceBytes = size_t(64) << 10;  // and at most 3 carried bytes

// All size bytes at offset, or false.
bool ReadAllAt(int fd, char *data, size_t size, uint64_t offset) {
    int error = 0;
    return ReadAt(fd, data, size, offset, error) == int64_t(size);
}

// The length of the longest prefix of [data, data + size) that ends
// between two characters, when the bytes are valid UTF-8.
size_t CharacterPrefix(const char *data, size_t size) {
    size_t back = 0;
    while (back < size && back < 4 && (uint8_t(data[size - 1 - back]) & 0xC0) == 0x80) back++;
    if (back == size) return size;
    const uint8_t lead = uint8_t(data[size - 1 - back]);
    const size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return back + 1 >= need ? size : size - 1 - back;
}

}  // namespace

Spool::Spool(size_t memoryLimit)
    : limit_(memoryLimit), blockBytes_(std::max<size_t>(std::min(kPendingBytes, memoryLimit), 4096)) {}

Spool::~Spool() {
    if (fd_ >= 0) close(fd_);
}

void Spool::Clear() {
    std::vector<std::unique_ptr<char[]>>().swap(blocks_);
    at_ = blockEnd_ = nullptr;
    failed_ = false;
    std::string().swap(window_);
    std::string().swap(readBuffer_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    error_.clear();
}

bool Spool::Fail(const char *what, int error) {
    error_ = std::string(what) + ": " + ErrorText(error);
    failed_ = true;
    blockEnd_ = at_;  // no write takes the fast way again
    return false;
}

// In memory, the block's room ends where the memory limit is reached.
bool Spool::NewBlock() {
    const size_t room = fd_ >= 0 ? blockBytes_ : std::min(blockBytes_, limit_ - inMemory());
    std::unique_ptr<char[]> block(new (std::nothrow) char[blockBytes_]);
    if (!block) return Fail("cannot keep the record in memory", ENOMEM);
    at_ = block.get();
    blockEnd_ = at_ + room;
    blocks_.push_back(std::move(block));
    return true;
}

template <class Fn>
void Spool::EachInMemory(uint64_t offset, size_t size, Fn fn) const {
    while (size > 0) {
        const std::string_view v = InMemory(offset - fileSize_);
        const size_t n = std::min(size, v.size());
        fn(const_cast<char *>(v.data()), n);
        size -= n;
        offset += n;
    }
}

std::string_view Spool::InMemory(uint64_t offset) const {
    const size_t block = size_t(offset / blockBytes_), at = size_t(offset % blockBytes_);
    const char *start = blocks_[block].get();
    const size_t end = block + 1 == blocks_.size() ? size_t(at_ - start) : blockBytes_;
    return std::string_view(start + at, end - at);
}

// Every block's bytes to the file; the first block stays, as the one that
// gathers the bytes after the file's end.
bool Spool::MoveToFile() {
    fd_ = MakeAnonymousFile(error_);
    if (fd_ < 0) {
        failed_ = true;
        blockEnd_ = at_;
        return false;
    }
    for (size_t b = 0; b < blocks_.size(); b++) {
        const size_t n = b + 1 == blocks_.size() ? size_t(at_ - blocks_[b].get()) : blockBytes_;
        int error = 0;
        if (!WriteAll(fd_, blocks_[b].get(), n, error, int64_t(fileSize_))) return Fail("cannot write a temporary file", error);
        fileSize_ += n;
    }
    window_.clear();
    if (blocks_.empty()) return NewBlock();
    blocks_.resize(1);
    at_ = blocks_[0].get();
    blockEnd_ = at_ + blockBytes_;
    return true;
}

bool Spool::FlushPending() {
    window_.clear();
    const size_t n = size_t(at_ - blocks_[0].get());
    int error = 0;
    if (!WriteAll(fd_, blocks_[0].get(), n, error, int64_t(fileSize_))) return Fail("cannot write a temporary file", error);
    fileSize_ += n;
    at_ = blocks_[0].get();
    return true;
}

bool Spool::WriteAside(const char *data, size_t size) {
    if (failed_) return false;
    if (size == 0) return true;
    if (fd_ < 0 && inMemory() + size > limit_ && !MoveToFile()) return false;
    if (fd_ >= 0) {
        // One block gathers what goes to the file; more than it holds goes
        // there directly.
        if (size > size_t(blockEnd_ - at_)) {
            if (!FlushPending()) return false;
            if (size >= blockBytes_) {
                int error = 0;
                if (!WriteAll(fd_, data, size, error, int64_t(fileSize_))) return Fail("cannot write a temporary file", error);
                fileSize_ += size;
                return true;
            }
        }
        std::memcpy(at_, data, size);
        at_ += size;
        return true;
    }
    // In memory: the last block filled, then new ones.
    while (size > 0) {
        if (at_ == blockEnd_ && !NewBlock()) return false;
        const size_t n = std::min(size, size_t(blockEnd_ - at_));
        std::memcpy(at_, data, n);
        at_ += n;
        data += n;
        size -= n;
    }
    return true;
}

bool Spool::Overwrite(uint64_t offset, const void *data, size_t size) {
    if (failed_ || offset + size > this->size()) return false;
    const char *p = static_cast<const char *>(data);
    if (offset < fileSize_) {
        window_.clear();
        const size_t inFile = size_t(std::min<uint64_t>(size, fileSize_ - offset));
        int error = 0;
        if (!WriteAll(fd_, p, inFile, error, int64_t(offset))) return Fail("cannot write a temporary file", error);
        p += inFile;
        size -= inFile;
        offset += inFile;
    }
    EachInMemory(offset, size, [&](char *at, size_t n) {
        std::memcpy(at, p, n);
        p += n;
    });
    return true;
}

bool Spool::Read(uint64_t offset, void *data, size_t size) const {
    if (offset + size > this->size()) return false;
    char *p = static_cast<char *>(data);
    while (offset < fileSize_ && size > 0) {
        const size_t inFile = size_t(std::min<uint64_t>(size, fileSize_ - offset));
        if (inFile >= kPieceBytes) {
            if (!ReadAllAt(fd_, p, inFile, offset)) return false;
        } else {
            if (offset < windowStart_ || offset + inFile > windowStart_ + window_.size()) {
                const size_t n = size_t(std::min<uint64_t>(kPieceBytes, fileSize_ - offset));
                window_.resize(n);
                windowStart_ = offset;
                if (!ReadAllAt(fd_, &window_[0], n, offset)) {
                    window_.clear();
                    return false;
                }
            }
            std::memcpy(p, window_.data() + (offset - windowStart_), inFile);
        }
        p += inFile;
        size -= inFile;
        offset += inFile;
    }
    EachInMemory(offset, size, [&](const char *at, size_t n) {
        std::memcpy(p, at, n);
        p += n;
    });
    return true;
}

bool Spool::Pieces(uint64_t offset, uint64_t length, const PieceFn &fn, bool utf8) const {
    if (offset + length > size()) return false;
    if (length == 0) return true;
    if (offset >= fileSize_ && length <= kPieceBytes) {
        // In memory, and in one block: handed over where it lies.
        const std::string_view v = InMemory(offset - fileSize_);
        if (length <= v.size()) {
            fn(v.substr(0, size_t(length)));
            return true;
        }
    }
    if (readBuffer_.size() < kPieceBytes + 4) readBuffer_.resize(kPieceBytes + 4);
    char *buf = &readBuffer_[0];
    // A character cut at a piece's end is carried over to the next piece.
    size_t carried = 0;
    while (length > 0) {
        const size_t want = size_t(std::min<uint64_t>(length, kPieceBytes));
        if (!Read(offset, buf + carried, want)) return false;
        offset += want;
        length -= want;
        const size_t have = carried + want;
        size_t n = utf8 && length > 0 ? CharacterPrefix(buf, have) : have;
        if (n == 0) n = have;
        fn(std::string_view(buf, n));
        carried = have - n;
        if (carried) std::memmove(buf, buf + n, carried);
    }
    return true;
}

bool Spool::CopyTo(ByteSink &out) const {
    bool ok = true;
    const bool read = Pieces(0, size(), [&](std::string_view piece) {
        if (ok) ok = out.Write(piece.data(), piece.size());
    });
    return read && ok;
}

bool SpoolReader::Next() {
    const Spool &s = spool_;
    if (next_ >= s.fileSize_) {
        if (next_ >= s.size()) return false;
        const std::string_view v = s.InMemory(next_ - s.fileSize_);
        at_ = v.data();
        end_ = at_ + v.size();
        next_ += v.size();
        return true;
    }
    if (!window_) window_.reset(new char[windowBytes_]);
    const size_t n = size_t(std::min<uint64_t>(windowBytes_, s.fileSize_ - next_));
    if (!ReadAllAt(s.fd_, window_.get(), n, next_)) return false;
    at_ = window_.get();
    end_ = at_ + n;
    next_ += n;
    return true;
}

}  // namespace dedo::host
