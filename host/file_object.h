// The tool's HostFile: a seekable handle on a regular file, or on standard
// input spooled into an unlinked temporary file so that seeks work.  Files
// of 4 GiB or more are refused, since the filter's positions are 32-bit.
#ifndef DEDO_HOST_FILE_OBJECT_H
#define DEDO_HOST_FILE_OBJECT_H

#include <cstdint>
#include <memory>
#include <string>

#include "dedofields.h"
#include "host_file_head.h"

namespace dedo::tool {

// One opened input; shared by every HostFile on it (verify opens several).
class OpenedFile {
public:
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    // path "-" is standard input.  On failure answers null and a reason
    // without the file name ("No such file or directory").
    static std::shared_ptr<OpenedFile> Open(const std::string &path, std::string &error);

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

private:
    OpenedFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

// The text of an errno value; safe on the worker threads.
std::string ErrorText(int error);

// The largest file the filter can address.
constexpr uint64_t kMaxFileSize = (uint64_t(1) << 32) - 1;

struct FileOpEvent {
    enum Kind { kRead, kSeek, kTell } kind;
    uint32_t arg1;    // read: count; seek: whence
    uint32_t arg2;    // seek: position
    uint32_t result;  // read: bytes delivered; tell: position
    int32_t answer;
};

class FileObserver {
public:
    virtual ~FileObserver() = default;
    virtual void FileOperation(const FileOpEvent &op) = 0;
};

// A HostFile with its own position over an OpenedFile.
struct FileObject {
    host::HostFileHead<FileObject> head;

    std::shared_ptr<OpenedFile> file;
    uint64_t pos = 0;
    int readErrno = 0;  // the first read error, 0 if none
    FileObserver *observer = nullptr;

    explicit FileObject(std::shared_ptr<OpenedFile> f);
    FileObject(const FileObject &) = delete;
    FileObject &operator=(const FileObject &) = delete;

    HostFile handle() { return head.handle(); }
};

}  // namespace dedo::tool

#endif
