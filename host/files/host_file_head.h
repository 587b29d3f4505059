// What a host's HostFile handle addresses: the operations record first,
// then the way back to the host's own file object; and the record of one
// operation the filter asked of a file object, for logs, traces and the
// observer that sees them.
#ifndef DEDO_HOST_FILES_HOST_FILE_HEAD_H
#define DEDO_HOST_FILES_HOST_FILE_HEAD_H

#include <cstdint>
#include <type_traits>

#include "dedofields.h"

namespace dedo::host {

// One read, seek or tell as the file object saw it.
struct FileOp {
    enum Kind { kRead, kSeek, kTell } kind;
    uint32_t arg;     // read: count asked for; seek: position; tell: unused
    uint32_t whence;  // seek only
    uint32_t result;  // read: bytes delivered; tell: position reported
    int32_t answer;   // the operation's answer code
};

// Sees every operation a file object serves (the driver hands them to its
// call sink, which a trace writes out).
class FileObserver {
public:
    virtual ~FileObserver() = default;
    virtual void FileOperation(const FileOp &op) = 0;
};

template <typename Object>
struct HostFileHead {
    HostFileOps ops;
    Object *self;

    void Init(Object *object, HostFileRead read, HostFileSeek seek, HostFileTell tell) {
        static_assert(std::is_standard_layout<HostFileHead>::value, "the handle is the head's address");
        ops.reserved0 = nullptr;
        ops.read = read;
        ops.reserved2 = nullptr;
        ops.seek = seek;
        ops.tell = tell;
        self = object;
    }

    HostFile handle() { return &ops; }
    static Object *From(HostFile f) { return reinterpret_cast<HostFileHead *>(f)->self; }
};

}  // namespace dedo::host

#endif
