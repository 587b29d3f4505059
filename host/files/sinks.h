// Where output bytes go: the ByteSink interface, a file descriptor, a
// buffer in front of another sink, a string in memory; and the copies of
// short runs of bytes that the sinks and writers make without a call.
#ifndef DEDO_HOST_FILES_SINKS_H
#define DEDO_HOST_FILES_SINKS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace dedo::host {

// Write answers false once the bytes could not all be written; error()
// then says why.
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

// Collects bytes in memory.
class StringSink : public ByteSink {
public:
    bool Write(const char *data, size_t size) override {
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
};

// Copies n bytes, n at most 64, by overlapping fixed-size moves rather
// than a call.
inline void CopyShort(char *to, const char *from, size_t n) {
    if (n > 32) {
        std::memcpy(to, from, 32);
        std::memcpy(to + n - 32, from + n - 32, 32);
    } else if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; i++) to[i] = from[i];
    }
}
// Copies n bytes; those of up to 64 (a piece, a key, a mark) without a call.
void CopyLong(char *to, const char *from, size_t n);
inline void CopyBytes(char *to, const char *from, size_t n) {
    if (n <= 64)
        CopyShort(to, from, n);
    else
        CopyLong(to, from, n);
}

}  // namespace dedo::host

#endif
