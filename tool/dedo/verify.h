// "dedo verify": reads a document chunk by chunk, saves the position
// record at every chunk boundary, restores each record into the same
// instance and into a fresh one, reads the chunk again and checks that the
// calls repeat exactly.
#ifndef DEDO_TOOL_VERIFY_H
#define DEDO_TOOL_VERIFY_H

#include <memory>
#include <string>

#include "drive/chunking.h"
#include "files/file_object.h"
#include "library/filter_api.h"

namespace dedo::tool {

struct VerifyOutcome {
    bool same = true;       // every restored chunk repeated its calls
    uint64_t chunks = 0;
    std::string difference;  // the first one: chunk, instance, call, expected, got
};

// False with a reason when the document could not be read at all.
bool VerifyDocument(const host::FilterApi &api, const std::shared_ptr<host::ByteSource> &file,
                    const host::ChunkPolicy &policy, VerifyOutcome &out, std::string &error);

}  // namespace dedo::tool

#endif
