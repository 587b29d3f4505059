// Byte sources over memory and descriptors, inputs opened (a pipe, a FIFO
// or a terminal copied into a nameless file first), and the HostFile
// operations of a file object with its read cache.
#include "files/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/fd_io.h"
#include "files/stop.h"

namespace dedo::host {

// A position at or past the end gives 0, which also keeps size_ - pos from wrapping below. This
// read cannot fail, so the error argument is left alone.
int64_t MemorySource::ReadAt(uint64_t pos, void *buf, uint32_t count, int &) {
    if (pos >= size_) return 0;
    const size_t n = size_t(std::min<uint64_t>(count, size_ - pos));
    std::memcpy(buf, data_ + pos, n);
    return int64_t(n);
}

// The source owns its descriptor: whoever hands one over must not close it as well.
FdSource::~FdSource() {
    if (fd_ >= 0) close(fd_);
}

int64_t FdSource::ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) {
    // The host:: is needed, since inside the class the plain name ReadAt finds this member and not
    // the function in fd_io.
    return host::ReadAt(fd_, buf, count, pos, error);
}

namespace {

const char kTooLarge[] = "file is 4 GiB or larger; the filter's positions are 32-bit";

// Turns in into a failed input: the source is dropped and the error set, while the facts gathered
// so far, such as the name, are kept.
Input Failed(Input in, ErrorCode code, std::string message) {
    in.source.reset();
    in.error = RecordError{code, std::move(message)};
    return in;
}

Input FailedErrno(Input in, int error) {
    return Failed(std::move(in), ErrorCodeOfErrno(error), "cannot open: " + ErrorText(error));
}

// Copies what fd delivers into a temporary file that has no name, so that
// the filter can seek in it.  The copy is gone once the input is.  A stop
// ends the wait for bytes, whichever thread the signal came to.
Input Spooled(Input in, int fd) {
    // fd stays the caller's and is not closed here. The spool descriptor is closed by hand on each
    // failure path until the FdSource at the end takes it over.
    std::string error;
    const int spool = MakeAnonymousFile(error);
    if (spool < 0) return Failed(std::move(in), ErrorCode::kSpoolError, "cannot copy the input: " + error);
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    uint64_t size = 0;
    for (;;) {
        const ssize_t n = ReadUnlessStopped(fd, buf.get(), 1 << 16);
        // EINTR ends the copy here and is not retried, unlike in WriteAll and ReadAt, so that a
        // stop is obeyed.
        if (n < 0 && errno == EINTR) {
            close(spool);
            return Failed(std::move(in), ErrorCode::kInterrupted, "interrupted while copying the input");
        }
        if (n < 0) {
            // Saved first, because close may change errno.
            const int e = errno;
            close(spool);
            return Failed(std::move(in), ErrorCode::kReadError, "read error: " + ErrorText(e));
        }
        if (n == 0) break;
        if (size + uint64_t(n) > kMaxFileSize) {
            close(spool);
            return Failed(std::move(in), ErrorCode::kTooLarge, kTooLarge);
        }
        int e = 0;
        if (!WriteAll(spool, buf.get(), size_t(n), e)) {
            close(spool);
            return Failed(std::move(in), ErrorCode::kSpoolError, "cannot copy the input: " + ErrorText(e));
        }
        size += uint64_t(n);
    }
    in.facts.haveSize = true;
    in.facts.size = size;
    // No rewind is needed after the writes, since FdSource reads at explicit offsets.
    in.source = std::make_shared<FdSource>(spool, size);
    return in;
}

}  // namespace

Input OpenInput(const std::string &path, InputKind kind) {
    Input in;
    in.facts.name = path;
    if (path == "-") return Spooled(std::move(in), 0);

    // Look before opening: opening a FIFO waits for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FailedErrno(std::move(in), errno);
    if (S_ISDIR(st.st_mode))
        return Failed(std::move(in), ErrorCode::kIsDirectory, "is a directory (use -r to read the files in it)");
    if (!S_ISREG(st.st_mode)) {
        // A walk over a directory must not hang on a FIFO it comes across, so only a path not met
        // that way is read from one. A socket is refused in either case, as open cannot open it.
        if (kind == InputKind::kWalked || S_ISSOCK(st.st_mode))
            return Failed(std::move(in), ErrorCode::kNotRegular, "not a regular file");
        // Opened without waiting: a FIFO's writer is waited for with its
        // first bytes, where a stop ends the wait.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return FailedErrno(std::move(in), errno);
        Input spooled = Spooled(std::move(in), fd);
        // The input now reads from the copy, so the original descriptor is no longer needed,
        // whether the copying succeeded or not.
        close(fd);
        return spooled;
    }
    // Filled in before the size check and the open, so that an input refused by either still
    // carries its size and time.
    in.facts.haveSize = true;
    in.facts.size = uint64_t(st.st_size);
    in.facts.haveMtime = true;
    in.facts.mtimeSeconds = int64_t(st.st_mtim.tv_sec);
    in.facts.mtimeNanoseconds = uint32_t(st.st_mtim.tv_nsec);
    if (in.facts.size > kMaxFileSize) return Failed(std::move(in), ErrorCode::kTooLarge, kTooLarge);
    // O_NONBLOCK matters if the path was replaced by a FIFO after the stat: the open returns at
    // once and the fstat check turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return FailedErrno(std::move(in), errno);
    // What was opened is what is read: the facts come from it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Failed(std::move(in), ErrorCode::kNotRegular, "not a regular file");
    }
    in.facts.size = uint64_t(st.st_size);
    in.facts.mtimeSeconds = int64_t(st.st_mtim.tv_sec);
    in.facts.mtimeNanoseconds = uint32_t(st.st_mtim.tv_nsec);
    // Checked again because the file may have grown, or been replaced, between the stat and the
    // open.
    if (in.facts.size > kMaxFileSize) {
        close(fd);
        return Failed(std::move(in), ErrorCode::kTooLarge, kTooLarge);
    }
    in.source = std::make_shared<FdSource>(fd, in.facts.size);
    return in;
}

// The facts are kept as the caller gave them; the source's size is only checked here, not copied
// into them.
Input SourceInput(std::shared_ptr<ByteSource> source, InputFacts facts) {
    Input in;
    in.facts = std::move(facts);
    if (source == nullptr) return Failed(std::move(in), ErrorCode::kOpenError, "no source");
    if (source->size() > kMaxFileSize) return Failed(std::move(in), ErrorCode::kTooLarge, kTooLarge);
    in.source = std::move(source);
    return in;
}

static FileObject *Self(HostFile f) { return HostFileHead<FileObject>::From(f); }

static void Notify(FileObject *f, const FileOp &op) {
    if (f->observer != nullptr) f->observer->FileOperation(op);
}

// Serves a read from memory, from the cache or straight from the source, and moves pos only on
// success. A short count at the end is a success; a source error answers 1, leaving pos and *got
// as they were.
int32_t FileObject::Read(void *out, uint32_t count, uint32_t *got) {
    FileOp op{FileOp::kRead, count, 0, 0, 0};
    const uint64_t size = source->size();
    // Clipped to what lies before the end: size 100, pos 90 and count 20 give 10, and a pos past
    // the end gives 0 instead of wrapping.
    const uint32_t want = uint32_t(std::min<uint64_t>(count, pos < size ? size - pos : 0));
    char *buf = static_cast<char *>(out);
    uint32_t done = 0;
    // A source that exposes its bytes is copied in one step; done then equals want, so the loop
    // below does not run.
    if (const char *mem = source->data()) {
        std::memcpy(buf, mem + pos, want);
        done = want;
    }
    while (done < want) {
        const uint64_t at = pos + done;
        // Copies the part of the cached window that overlaps the request. What is left comes round
        // again and takes one of the reads below.
        if (at >= cacheStart_ && at < cacheStart_ + cacheLength_) {
            const size_t n = std::min<size_t>(want - done, size_t(cacheStart_ + cacheLength_ - at));
            std::memcpy(buf + done, cache_.get() + (at - cacheStart_), n);
            done += uint32_t(n);
            continue;
        }
        int error = 0;
        int64_t n;
        uint32_t asked;
        // A remainder at least as large as the cache goes directly into the caller's buffer,
        // saving a copy and leaving the cached window as it is.
        if (want - done >= cacheBytes_) {
            asked = want - done;
            n = source->ReadAt(at, buf + done, asked, error);
            if (n > 0) done += uint32_t(n);
        } else {
            if (!cache_) cache_.reset(new char[cacheBytes_]);
            asked = uint32_t(std::min<uint64_t>(cacheBytes_, size - at));
            n = source->ReadAt(at, cache_.get(), asked, error);
            // The window starts at the wanted byte, so the next turn of the loop finds it there. A
            // failed or empty read sets the length to 0, so stale bytes are not served.
            cacheStart_ = at;
            cacheLength_ = n > 0 ? size_t(n) : 0;
        }
        if (n < 0) {
            // Only the first error is kept; later failures do not overwrite it.
            if (readErrno == 0) readErrno = error;
            op.answer = 1;
            break;
        }
        if (uint64_t(n) < asked) {
            // The file became shorter: what it gives is all there is.
            endedAt = std::min(endedAt, at + uint64_t(n));
            // After a short but non-empty read the loop goes on, and ends here once the source
            // gives nothing more.
            if (n == 0) break;
        }
    }
    // Set only when more was asked for than there was: with size 100 and pos 90, a count of 20
    // sets it and a count of 10 does not.
    if (done < count && pos + done >= std::min(size, endedAt)) askedPastEnd = true;
    if (op.answer == 0) {
        // Looks for a zero byte only within the first kBinaryProbe bytes of the input, and no
        // longer once one was found.
        if (pos < kBinaryProbe && !sawNul)
            sawNul = std::memchr(buf, 0, size_t(std::min<uint64_t>(done, kBinaryProbe - pos))) != nullptr;
        pos += done;
        // reached_ is the furthest position read to, so rereading adds nothing: after 0 to 100, a
        // read from 50 to 150 adds 50.
        if (pos > reached_) {
            if (progress != nullptr) progress->fetch_add(pos - reached_, std::memory_order_relaxed);
            reached_ = pos;
        }
        *got = done;
        op.result = done;
    }
    Notify(this, op);
    return op.answer;
}

static int32_t DEDO_CALL Read(HostFile h, void *buf, uint32_t count, uint32_t *got) {
    return Self(h)->Read(buf, count, got);
}

static int32_t DEDO_CALL Seek(HostFile h, uint32_t whence, uint32_t pos) {
    FileObject *f = Self(h);
    FileOp op{FileOp::kSeek, pos, whence, 0, 0};
    // Any position is accepted, even past the end, where Read delivers 0 bytes. The cached window
    // is kept, so seeking back into it costs no new read.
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
    Notify(f, FileOp{FileOp::kTell, 0, 0, *pos, 0});
    return 0;
}

// A cache size below 4096, zero included, is raised to 4096; the buffer itself is allocated at the
// first read that needs it.
FileObject::FileObject(std::shared_ptr<ByteSource> s, size_t cacheBytes)
    : source(std::move(s)), cacheBytes_(std::max<size_t>(cacheBytes, 4096)) {
    // Qualified with host:: because the plain name Read would find the member function here.
    head.Init(this, host::Read, host::Seek, host::Tell);
}

}  // namespace dedo::host
