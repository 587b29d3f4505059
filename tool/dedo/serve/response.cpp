// Writing a document's response to its socket: held then sent with its
// length, or streamed in chunks with the last one kept back on failure.
#include "response.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dedo::tool::serve {

// The clock for the whole response starts here, not at the first write. The flag is read while
// waiting, so it must outlive the writer.
SocketWriter::SocketWriter(int fd, double allowanceSeconds, uint64_t minRate, const std::atomic<bool> &cut)
    : fd_(fd), start_(Clock::now()), allowance_(allowanceSeconds), minRate_(minRate), cut_(cut) {}

// Returns true only once the kernel has taken all the bytes.
bool SocketWriter::Write(const char *data, size_t size) {
    struct iovec v = {const_cast<char *>(data), size};
    struct iovec *iov = &v;
    int count = 1;
    return Send(iov, count, true);
}

// Moves iov and count on to what is still unsent, altering the caller's entries. With wait false,
// true may come back with count above 0, and the caller must keep the rest. After an error each
// later call fails at once.
bool SocketWriter::Send(struct iovec *&iov, int &count, bool wait) {
    if (!error_.empty()) return false;
    while (count > 0) {
        // Sending only empty entries would return 0, which is neither progress nor an error, and
        // the loop would not end.
        if (iov->iov_len == 0) {
            iov++, count--;
            continue;
        }
        struct msghdr m;
        std::memset(&m, 0, sizeof m);
        m.msg_iov = iov;
        m.msg_iovlen = size_t(count);
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps
        // the call from blocking whatever the socket's mode.
        const ssize_t n = sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent_ += uint64_t(n);
            // Drops the entries sent whole and trims the one cut into: with entries of 4, 10 and 2
            // bytes and 9 sent, the first goes and the second starts 5 bytes on with 5 left.
            size_t left = size_t(n);
            while (count > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                iov++, count--;
            }
            if (count > 0) {
                iov->iov_base = static_cast<char *>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = std::strerror(errno);
            return false;
        }
        if (!wait) return true;
        // No room: wait for it, in slices, so that a cut is seen soon.
        const auto deadline =
            start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         allowance_ + double(sent_) / double(minRate_)));
        // The deadline grows with what was sent: an allowance of 10 s at 1000 bytes a second gives
        // 15 s from the start once 5000 bytes are out. It is worked out anew at the next full
        // socket.
        for (;;) {
            if (cut_.load(std::memory_order_relaxed)) {
                error_ = "cut by the stop";
                return false;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                error_ = "the client took the response too slowly";
                return false;
            }
            // The added millisecond makes up for the truncation; otherwise the last fraction would
            // be spent polling with a timeout of 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            struct pollfd p = {fd_, POLLOUT, 0};
            // A hangup or socket error also ends the wait, and the next sendmsg then reports it.
            const int r = poll(&p, 1, int(std::min<long long>(left, 200)));
            if (r > 0) break;
            if (r < 0 && errno != EINTR) {
                error_ = std::strerror(errno);
                return false;
            }
        }
    }
    return true;
}

DocumentResponse::DocumentResponse(SocketWriter &socket, std::string_view contentType, bool keepAlive, bool http10,
                                   size_t holdBytes, size_t spoolMemory, std::string &held)
    : socket_(socket), contentType_(contentType), keepAlive_(keepAlive), http10_(http10), holdBytes_(holdBytes),
      spoolMemory_(spoolMemory), held_(held) {
    held_.clear();
}

// Bytes leave in order: pending_ is tried first, and new ones go straight out only when it is
// empty. What the socket does not take is kept, so true does not mean sent. With wait, a backlog
// above holdBytes_ is written out before returning, which bounds the memory used for a slow
// client.
bool DocumentResponse::Out(struct iovec *iov, int count, bool wait) {
    if (!pending_.empty()) {
        struct iovec p = {pending_.data(), pending_.size()};
        struct iovec *at = &p;
        int left = 1;
        if (!socket_.Send(at, left, false)) return false;
        // Removes the part that was sent: of 100 bytes with 30 left, the first 70.
        pending_.erase(0, pending_.size() - (left > 0 ? at->iov_len : 0));
    }
    if (pending_.empty() && !socket_.Send(iov, count, false)) return false;
    // Copied because the entries point into buffers that the callers reuse or drop on return.
    for (; count > 0; iov++, count--) pending_.append(static_cast<const char *>(iov->iov_base), iov->iov_len);
    if (!wait || pending_.size() <= holdBytes_) return true;
    if (!socket_.Write(pending_.data(), pending_.size())) return false;
    pending_.clear();
    return true;
}

bool DocumentResponse::SendChunk(const char *data, size_t size) {
    // A chunk of size 0 would end the body.
    if (size == 0) return true;
    char line[24];
    // Chunk sizes are in hex: 255 bytes are announced as "ff".
    const int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
    struct iovec v[3] = {{line, size_t(n)}, {const_cast<char *>(data), size}, {const_cast<char *>("\r\n"), 2}};
    return Out(v, 3, true);
}

// A body starts in held_ and leaves it at most once, for chunks or for the overflow spool. body_
// counts the bytes as given, without chunk framing.
bool DocumentResponse::Write(const char *data, size_t size) {
    if (failed_) return false;
    body_ += size;
    if (streaming_) {
        if (!SendChunk(data, size)) failed_ = true;
        return !failed_;
    }
    if (overflow_) {
        if (!overflow_->Write(data, size)) failed_ = true;
        return !failed_;
    }
    // The bound is inclusive: with 100 allowed and 60 held, 40 more are held but 41 are not.
    if (held_.size() + size <= holdBytes_) {
        held_.append(data, size);
        return true;
    }
    // HTTP/1.0 has no chunks, so the body is spooled until its length is known. The held bytes go
    // in first to keep the order.
    if (http10_) {
        overflow_ = std::make_unique<host::Spool>(spoolMemory_);
        if (!overflow_->Write(held_.data(), held_.size()) || !overflow_->Write(data, size)) failed_ = true;
        held_.clear();
        return !failed_;
    }
    // Past the bound: the status is 200 from here on.
    streaming_ = true;
    Head h;
    h.contentType = contentType_;
    h.length = kChunked;
    h.keepAlive = keepAlive_;
    // Announces the field that Finish puts after the last chunk, as the errors are known only at
    // the end.
    h.extra = "Trailer: Dedo-Errors\r\n";
    const std::string head = HeadText(h);
    char line[24];
    const int n = std::snprintf(line, sizeof line, "%zx\r\n", held_.size());
    struct iovec v[4] = {{const_cast<char *>(head.data()), head.size()},
                         {line, size_t(n)},
                         {held_.data(), held_.size()},
                         {const_cast<char *>("\r\n"), 2}};
    // With nothing held, the head goes alone, since an empty chunk would end the body. Out has
    // sent or copied the entries by the time held_ is cleared.
    if (!Out(v, held_.empty() ? 1 : 4, true) || !SendChunk(data, size)) failed_ = true;
    held_.clear();
    return !failed_;
}

bool DocumentResponse::Finish(int status, const std::string &errors) {
    if (failed_) return false;
    if (streaming_) {
        // The 200 has already gone out, so the missing last chunk is what tells the client that
        // the body is incomplete, and the connection cannot be used again.
        if (status != 200) {
            keepAlive_ = false;
            return false;
        }
        std::string last = "0\r\n";
        if (!errors.empty()) last += "Dedo-Errors: " + errors + "\r\n";
        last += "\r\n";
        struct iovec v = {last.data(), last.size()};
        // Does not wait for the socket; an unsent rest stays in pending_ although the result is
        // true.
        return Out(&v, 1, false);
    }
    Head h;
    h.status = status;
    h.contentType = contentType_;
    h.length = int64_t(overflow_ ? overflow_->size() : held_.size());
    h.keepAlive = keepAlive_;
    if (!errors.empty()) h.extra += "Dedo-Errors: " + errors + "\r\n";
    if (status == 503) h.extra += "Retry-After: 1\r\n";
    const std::string head = HeadText(h);
    // Waits until all is sent. Nothing is pending here, as the spooled path does not go through
    // Out.
    if (overflow_) return socket_.Write(head.data(), head.size()) && overflow_->CopyTo(socket_);
    struct iovec v[2] = {{const_cast<char *>(head.data()), head.size()}, {held_.data(), held_.size()}};
    return Out(v, 2, false);
}

}  // namespace dedo::tool::serve
