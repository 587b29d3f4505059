// One document driven through the filter in the host's calling order: a
// ProcRecord with the recording routines installed, a stream on a memory
// file, reads chunk by chunk, and SaveRecord copies between them.
#ifndef DEDO_HOST_SESSION_H
#define DEDO_HOST_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "library/filter_api.h"
#include "testing/memory_file.h"
#include "testing/recorder.h"

namespace dedo::host {

class Session {
public:
    // Allocates the record and installs the recorder; proc is null when the
    // heap had no room.
    Session(const FilterApi &api, std::string bytes);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const FilterApi &api;
    MemoryFile file;
    Recorder rec;
    ProcRecord *proc = nullptr;
    uint32_t streamInfo[4] = {0, 0, 0, 0};
    bool open = false;

    int16_t Open();   // VwStreamOpen
    int16_t Section();  // VwStreamSection
    int16_t Read();   // VwStreamRead
    int16_t Tell();   // VwStreamTell
    int16_t Seek();   // VwStreamSeek
    HostFile Close();  // VwStreamClose

    SaveBytes Save() const;              // VwGetData
    void Restore(const SaveBytes &save);  // VwSetData
    SaveRecord Record() const;           // the SaveRecord, decoded

    // Open, Section, then Read until a read answers anything but 1 or
    // maxChunks reads were made.  Answers the read results in order.
    std::vector<int16_t> ReadAll(size_t maxChunks = 1u << 20);
};

// The calls a whole document produces with every break answered 0: open,
// section, one read.  For table tests of input against calls.
std::string Translate(const FilterApi &api, const std::string &bytes);

}  // namespace dedo::host

#endif
