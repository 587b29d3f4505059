// One document driven through the filter in the host's calling order: a
// ProcRecord with the routines of the table installed, a stream on a
// FileObject, reads chunk by chunk, SaveRecord copies.  Every routine call
// goes to a CallSink; a tracing sink also sees each entry point call.
#ifndef DEDO_HOST_DRIVE_DRIVER_H
#define DEDO_HOST_DRIVE_DRIVER_H

#include <cstdint>
#include <functional>
#include <string>

#include "drive/call_sink.h"
#include "drive/chunking.h"
#include "files/file_object.h"
#include "library/filter_api.h"

namespace dedo::host {

class Driver {
public:
    Driver(const FilterApi &api, FileObject &file, CallSink &sink, const ChunkPolicy &policy);
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // VwAllocProc, VwLocalUp, VwSetSoRtn for each routine, VwSetUser,
    // VwStreamOpen, VwStreamSection.  Answers false with a reason.
    bool Begin(std::string &error);
    // One VwStreamRead.
    int16_t Read();
    int16_t Tell();  // VwStreamTell: the reader's position into the record
    int16_t Seek();  // VwStreamSeek: the reader to the record's position
    // Reads until a read answers anything but 1; false with a reason when
    // the filter keeps answering 1 without reaching the end.
    bool ReadAll(std::string &error);
    SaveBytes Save();                     // VwGetData
    void Restore(const SaveBytes &save);  // VwSetData
    // VwStreamClose and VwFreeProc; also done by the destructor.
    void End();

    // What routine 1 does before the sink sees the character: the check of
    // the user words (the driver's own routine also counts the character;
    // a sink's own routine counts in CharCalls).
    static Driver *FromUserWord(uintptr_t u1) { return reinterpret_cast<Driver *>(u1); }
    void CheckCharWords(uintptr_t u2) {
        if (u2 != kUserWord2) sink->WrongUserWords(DEDO_SO_CHAR);
    }

    CallSink *sink;
    ChunkPolicy policy;
    // When set, answers the breaks in the policy's place.
    std::function<int32_t(uint32_t kind, uint64_t charsInChunk)> answer;
    // When set (and answer is not), a line break once it answers true ends
    // the chunk and the read (DEDO_CHUNK_STOP): how a stop asked for by a
    // signal handler reaches the filter.
    bool (*stopRequested)() = nullptr;
    uint64_t chunks = 0;          // reads made
    // Routine 1 calls in the current chunk, and in all the reads so far.
    uint64_t ChunkChars() const { return ownChars_ ? sink->CharCalls() - chunkStart_ : chunkChars_; }
    uint64_t characters() const { return ownChars_ ? sink->CharCalls() : charsBefore_ + chunkChars_; }

private:
    struct Routines;
    int16_t Stream(const char *call, VwStreamReadFn entry);
    // The answer to a break: the caller's, a stop's, or the policy's.
    int32_t AnswerBreak(uint32_t kind, uint32_t zero);

    uint64_t charsBefore_ = 0;  // in the chunks before the current one
    uint64_t chunkChars_ = 0;   // in the current one, by the driver's own routine 1
    bool ownChars_ = false;     // the sink's routine 1 counts the characters
    uint64_t chunkStart_ = 0;   // its count when the chunk began
    const FilterApi &api_;
    FileObject &file_;
    ProcRecord *proc_ = nullptr;
    bool open_ = false;
    uint32_t streamInfo_[4] = {0, 0, 0, 0};

};

}  // namespace dedo::host

#endif
