// The file descriptor sink and the buffered sink; the long copy out of
// line, so that the short copies inline where they are made.
#include "files/sinks.h"

#include "files/fd_io.h"

namespace dedo::host {

void CopyLong(char *to, const char *from, size_t n) { std::memcpy(to, from, n); }

bool FdSink::Write(const char *data, size_t size) {
    if (!error_.empty()) return false;
    if (WriteAll(fd_, data, size, errno_)) return true;
    error_ = "cannot write: " + ErrorText(errno_);
    return false;
}

BufferedSink::BufferedSink(ByteSink &out, size_t capacity) : out_(out), capacity_(capacity) {}

bool BufferedSink::Write(const char *data, size_t size) {
    if (!error_.empty()) return false;
    if (buf_.size() + size > capacity_ && !Flush()) return false;
    if (size >= capacity_) {
        if (out_.Write(data, size)) return true;
        error_ = out_.error();
        return false;
    }
    buf_.append(data, size);
    return true;
}

bool BufferedSink::Flush() {
    if (!error_.empty()) return false;
    if (!buf_.empty() && !out_.Write(buf_.data(), buf_.size())) {
        error_ = out_.error().empty() ? "cannot write" : out_.error();
        return false;
    }
    buf_.clear();
    return true;
}

}  // namespace dedo::host
