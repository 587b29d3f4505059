// The loops over read, pread, write and pwrite, once for every caller, and
// O_TMPFILE with a removed mkostemp name where it is missing.
#include "files/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dedo::host {

bool WriteAll(int fd, const char *data, size_t size, int &error, int64_t offset) {
    while (size > 0) {
        const ssize_t n = offset == kAtPosition ? write(fd, data, size) : pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
        if (offset != kAtPosition) offset += n;
    }
    return true;
}

int64_t ReadAt(int fd, void *data, size_t size, uint64_t offset, int &error) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, static_cast<char *>(data) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

int MakeAnonymousFile(std::string &error) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // Without O_TMPFILE: a name of our own, removed at once.
    std::string pattern = dir + "/dedo-spool-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = "cannot make a temporary file in " + dir + ": " + ErrorText(e);
        return -1;
    }
    unlink(pattern.c_str());
    return fd;
}

std::string ErrorText(int error) {
    char buf[256];
    return strerror_r(error, buf, sizeof buf);  // the GNU form answers the text
}

}  // namespace dedo::host
