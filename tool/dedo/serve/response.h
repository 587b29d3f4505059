// A document's response, written on the reading thread straight to the
// connection's socket.  What the rendering writes is held until it is
// complete or passes a bound; a complete one goes out with its length and
// the status its summary gives, a longer one goes out as it comes, in
// chunks, with status 200, and its last chunk only when it is whole: on a
// failure the connection is closed without it, so that a client never
// takes a cut response for a whole one.  HTTP/1.0 has no chunks: its
// response is held whole (in a spool past the bound).
//
// The socket is given what it takes at once; what it does not take waits
// in memory, up to the same bound, and only past it does the document
// wait for its client.  What still waits at the end is the caller's to
// send, so that a response within the bound never holds the thread.
#ifndef DEDO_TOOL_SERVE_RESPONSE_H
#define DEDO_TOOL_SERVE_RESPONSE_H

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http.h"
#include "spool.h"

namespace dedo::tool::serve {

using Clock = std::chrono::steady_clock;

// Sends on a socket without blocking the process: it waits for room up to
// a deadline that moves with the bytes sent (an allowance, then a minimum
// rate), and gives up at once when cut is set.
class SocketWriter : public host::ByteSink {
public:
    SocketWriter(int fd, double allowanceSeconds, uint64_t minRate, const std::atomic<bool> &cut);
    bool Write(const char *data, size_t size) override;
    // Sends iov, advancing it and count past what went out: all of it,
    // waiting for room, or (wait false) what the socket takes now.
    bool Send(struct iovec *&iov, int &count, bool wait);

private:
    int fd_;
    Clock::time_point start_;
    double allowance_;
    uint64_t minRate_;
    const std::atomic<bool> &cut_;
    uint64_t sent_ = 0;
};

class DocumentResponse : public host::ByteSink {
public:
    // holdBytes: the bound of what is held before the response streams;
    // held: where, a string lent for the document (emptied here, its
    // capacity kept for the next).
    DocumentResponse(SocketWriter &socket, std::string_view contentType, bool keepAlive, bool http10,
                     size_t holdBytes, size_t spoolMemory, std::string &held);
    bool Write(const char *data, size_t size) override;
    // After the document: sends what is held with the status, or the last
    // chunk; or, when the status is not 200 and the response already
    // streams, nothing more.  errors: the codes for the Dedo-Errors header
    // (or trailer).  True when the response is whole: gone out, but for
    // what pending() still holds.
    bool Finish(int status, const std::string &errors);
    // The bytes the socket has not taken yet, in order.
    std::string &pending() { return pending_; }
    bool streamed() const { return streaming_; }
    uint64_t bodyBytes() const { return body_; }
    // Whether the connection may take another request after Finish.
    bool keepAlive() const { return keepAlive_; }

private:
    // Sends iov after what is pending, as far as the socket takes it; the
    // rest is pending, and past the bound (when wait) sent before this
    // answers.
    bool Out(struct iovec *iov, int count, bool wait);
    bool SendChunk(const char *data, size_t size);

    SocketWriter &socket_;
    std::string contentType_;
    bool keepAlive_, http10_;
    size_t holdBytes_, spoolMemory_;
    std::string &held_;
    std::string pending_;
    std::unique_ptr<host::Spool> overflow_;  // HTTP/1.0 past the bound
    bool streaming_ = false, failed_ = false;
    uint64_t body_ = 0;
};

}  // namespace dedo::tool::serve

#endif
