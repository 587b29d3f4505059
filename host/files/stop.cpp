// The stop flag and its pipe: a stop writes a byte to the pipe, which then
// stays readable, so that a thread about to wait, or waiting, for input
// sees the stop in the same poll() that waits for the input.  A StopToken
// is the same for the threads that read for it.
#include "files/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dedo::host {

namespace {

// Sequentially consistent, both: a waiter stores the pipe and then loads
// the flag, a stop stores the flag and then loads the pipe, so one of the
// two sees the other's store.
std::atomic<bool> g_stop{false};
std::atomic<int> g_wake{-1};  // the pipe's write end, once made

// The pipe's read end, made by the first waiter; -1 if it cannot be made
// (a wait then ends at a stop only when the signal comes to its thread).
int WakeFd() {
    static const int fd = [] {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        g_wake.store(p[1]);
        return p[0];
    }();
    return fd;
}

thread_local StopToken *t_token = nullptr;  // the token the thread reads for, if any

}  // namespace

StopToken::~StopToken() {
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_.load() >= 0) close(wakeWrite_.load());
}

// As RequestStop, for the token's own flag and pipe.
void StopToken::Request() {
    requested_.store(true);
    const int wake = wakeWrite_.load();
    if (wake < 0) return;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(wake, "", 1);
    errno = saved;
}

int StopToken::WakeFd() {
    std::lock_guard<std::mutex> lock(mu_);
    if (wakeRead_ < 0) {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        wakeRead_ = p[0];
        wakeWrite_.store(p[1]);
    }
    return wakeRead_;
}

StopScope::StopScope(StopToken &token) : previous_(t_token) { t_token = &token; }
StopScope::~StopScope() { t_token = previous_; }

void RequestStop() {
    g_stop.store(true);
    const int wake = g_wake.load();
    if (wake < 0) return;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(wake, "", 1);  // full, it is readable already
    errno = saved;
}

bool StopRequested() { return g_stop.load() || (t_token != nullptr && t_token->requested()); }

ssize_t ReadUnlessStopped(int fd, void *buf, size_t size) {
    int wake = WakeFd();
    StopToken *const token = t_token;
    int own = token != nullptr ? token->WakeFd() : -1;
    const bool check = token != nullptr && token->check;
    for (;;) {
        if (StopRequested()) {
            errno = EINTR;
            return -1;
        }
        pollfd fds[3] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}, {own, POLLIN, 0}};  // poll() passes over a negative fd
        const int ready = poll(fds, 3, check ? 100 : -1);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) return -1;
        if (ready <= 0) {  // a signal, or the time to look at the token's check
            if (check && token->check()) token->Request();
            continue;
        }
        // Not a stop's byte: a broken pipe.
        if (fds[1].revents != 0 && !StopRequested()) wake = -1;
        if (fds[2].revents != 0 && !StopRequested()) own = -1;
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(fd, buf, size);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
    }
}

}  // namespace dedo::host
