// What a host's HostFile handle addresses: the operations record first,
// then the way back to the host's own file object.
#ifndef DEDO_HOST_HOST_FILE_HEAD_H
#define DEDO_HOST_HOST_FILE_HEAD_H

#include <type_traits>

#include "dedofields.h"

namespace dedo::host {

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
