// A stop asked for by a signal handler, seen by every thread of the
// process, and the one wait for input that a stop ends whichever thread
// took the signal.
#ifndef DEDO_HOST_STOP_H
#define DEDO_HOST_STOP_H

#include <sys/types.h>

#include <cstddef>

namespace dedo::host {

// A stop (the tool's handler asks for it on SIGINT, SIGTERM and SIGHUP):
// the reading of the current document ends at its next line break, its
// record is completed with the error "interrupted", and every wait in
// ReadUnlessStopped ends.  RequestStop is async-signal-safe.
void RequestStop();
bool StopRequested();

// Reads up to size bytes of fd as read() does, waiting for them (fd may be
// blocking or not), unless a stop is requested before or while it waits,
// on any thread: then -1 with errno EINTR.  Answers the count, 0 at the
// end, or -1 with errno set.
ssize_t ReadUnlessStopped(int fd, void *buf, size_t size);

}  // namespace dedo::host

#endif
