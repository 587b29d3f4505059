// A stop asked for by a signal handler, seen by every thread of the
// process, and the one wait for input that a stop ends whichever thread
// took the signal.
#ifndef DEDO_HOST_STOP_H
#define DEDO_HOST_STOP_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace dedo::host {

// A stop (the tool's handler asks for it on SIGINT, SIGTERM and SIGHUP):
// the reading of the current document ends at its next line break, its
// record is completed with the error "interrupted", and every wait in
// ReadUnlessStopped ends.  RequestStop is async-signal-safe.
void RequestStop();
bool StopRequested();

// A stop of one caller's own, beside the process's, for a host that goes
// on after it (the Python binding: an iterator closed, Ctrl-C in an
// interpreter).  The threads that read for that caller name the token in a
// StopScope; for them StopRequested() and ReadUnlessStopped also answer
// the token's request, and for no other thread.
class StopToken {
public:
    StopToken() = default;
    ~StopToken();
    StopToken(const StopToken &) = delete;
    StopToken &operator=(const StopToken &) = delete;

    // From any thread; async-signal-safe.
    void Request();
    bool requested() const { return requested_.load(); }

    // When set, a thread of the scope calls it every 100 ms that it waits
    // in ReadUnlessStopped, and at once when a signal ends the wait (for a
    // stop that a signal handler only noted); true requests the stop.
    std::function<bool()> check;

    // The read end of the token's pipe, readable once a stop is requested;
    // made by the first thread that waits, -1 if it cannot be made.
    int WakeFd();

private:
    std::atomic<bool> requested_{false};
    std::atomic<int> wakeWrite_{-1};
    std::mutex mu_;
    int wakeRead_ = -1;
};

// The calling thread reads for the token while the scope lasts.
class StopScope {
public:
    explicit StopScope(StopToken &token);
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;

private:
    StopToken *previous_;
};

// Reads up to size bytes of fd as read() does, waiting for them (fd may be
// blocking or not), unless a stop is requested before or while it waits,
// on any thread, or the thread's token is: then -1 with errno EINTR.
// Answers the count, 0 at the end, or -1 with errno set.
ssize_t ReadUnlessStopped(int fd, void *buf, size_t size);

}  // namespace dedo::host

#endif
