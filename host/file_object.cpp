/*
 * Opens a path or standard input as a shared descriptor of known size, and serves the Read, Seek
 * and Tell callbacks over it. OpenedFile::Open comes first, and a FileObject is then built on its
 * non-null result. Each FileObject keeps its own position and reads with pread, so several can
 * share one descriptor without moving each other. The callbacks answer 0 for success and 1 for
 * failure, and report to the observer, if one is set, just before they return.
 */
#include "file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dedo::tool {

std::string ErrorText(int error) {
    char buf[256];
    // The text may lie in buf or elsewhere; the returned string copies it before buf goes out of
    // scope.
    return strerror_r(error, buf, sizeof buf);  // the GNU form answers the text
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) close(fd_);
}

static std::string TooLarge() {
    return "file is 4 GiB or larger; the filter's positions are 32-bit";
}

// Copies standard input into an unlinked temporary file.
static int SpoolStandardInput(uint64_t &size, std::string &error) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dedo-stdin-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = std::string("cannot spool standard input: ") + ErrorText(errno);
        return -1;
    }
    // mkstemp has put the real name into pattern. With that name removed, closing the descriptor
    // is all the cleanup the failure paths below need.
    unlink(pattern.c_str());
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    size = 0;
    for (;;) {
        ssize_t n = read(0, buf.get(), 1 << 16);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read standard input: ") + ErrorText(errno);
            close(fd);
            return -1;
        }
        if (n == 0) break;
        // Tested before the write, so the copy stays within the limit: 4294967295 bytes pass, one
        // more is refused.
        if (size + uint64_t(n) > kMaxFileSize) {
            error = "standard input: " + TooLarge();
            close(fd);
            return -1;
        }
        // A write may take only part of the block, so the next one starts at done. A write of
        // nothing counts as a failure, or this loop could spin.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(fd, buf.get() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = std::string("cannot spool standard input: ") + ErrorText(errno);
                close(fd);
                return -1;
            }
            done += w;
        }
        size += uint64_t(n);
    }
    return fd;
}

std::shared_ptr<OpenedFile> OpenedFile::Open(const std::string &path, std::string &error) {
    if (path == "-") {
        uint64_t size = 0;
        int fd = SpoolStandardInput(size, error);
        if (fd < 0) return nullptr;
        return std::shared_ptr<OpenedFile>(new OpenedFile(fd, size));
    }
    // Look before opening: opening a FIFO would wait for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = std::string("cannot open: ") + ErrorText(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory (use -r to read the files in it)";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    // The path may have come to name a FIFO since the stat; O_NONBLOCK keeps the open from waiting
    // for a writer, and the fstat below then refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("cannot open: ") + ErrorText(errno);
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        close(fd);
        return nullptr;
    }
    if (uint64_t(st.st_size) > kMaxFileSize) {
        error = TooLarge();
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<OpenedFile>(new OpenedFile(fd, uint64_t(st.st_size)));
}

static FileObject *Self(HostFile f) { return host::HostFileHead<FileObject>::From(f); }

static void Notify(FileObject *f, const FileOpEvent &op) {
    if (f->observer != nullptr) f->observer->FileOperation(op);
}

static int32_t DEDO_CALL Read(HostFile h, void *buf, uint32_t count, uint32_t *got) {
    FileObject *f = Self(h);
    FileOpEvent op{FileOpEvent::kRead, count, 0, 0, 0};
    uint64_t done = 0;
    // Bounded by the size noted at opening. With size 100 and pos 90, a count of 20 delivers 10
    // bytes and still succeeds; a pos at or past the end delivers none.
    while (done < count && f->pos + done < f->file->size()) {
        ssize_t n = pread(f->file->fd(), static_cast<char *>(buf) + done, size_t(count - done),
                          off_t(f->pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (f->readErrno == 0) f->readErrno = errno;
            op.answer = 1;
            break;
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    // After an error the position stays and *got is not written, even if some bytes had already
    // reached buf.
    if (op.answer == 0) {
        f->pos += done;
        *got = uint32_t(done);
        op.result = uint32_t(done);
    }
    Notify(f, op);
    return op.answer;
}

static int32_t DEDO_CALL Seek(HostFile h, uint32_t whence, uint32_t pos) {
    FileObject *f = Self(h);
    FileOpEvent op{FileOpEvent::kSeek, whence, pos, 0, 0};
    // The position is not checked against the size; a later Read past the end delivers 0 bytes.
    if (whence == 0)
        f->pos = pos;
    else
        op.answer = 1;  // the filter only ever seeks from the start
    Notify(f, op);
    return op.answer;
}

static int32_t DEDO_CALL Tell(HostFile h, uint32_t *pos) {
    FileObject *f = Self(h);
    *pos = uint32_t(f->pos);
    Notify(f, FileOpEvent{FileOpEvent::kTell, 0, 0, *pos, 0});
    return 0;
}

FileObject::FileObject(std::shared_ptr<OpenedFile> f) : file(std::move(f)) {
    head.Init(this, Read, Seek, Tell);
}

}  // namespace dedo::tool
