// What the filter reports, one call per routine call: the CallSink that
// the driver (and the recorder's routines) hand each call to, the Call a
// call is kept as, and the capture that keeps them, which `dedo verify`
// and the tests' recorder share.
#ifndef DEDO_HOST_DRIVE_CALL_SINK_H
#define DEDO_HOST_DRIVE_CALL_SINK_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "dedofields.h"
#include "files/host_file_head.h"
#include "library/routines.h"

namespace dedo::host {

// One routine call as the host saw it.
struct Call {
    uint16_t id;
    uint32_t args[3];     // the arguments before the user words
    uint32_t secondId;    // routine 49: the word behind its third argument
    int32_t answer;       // what the routine answered
};

inline bool operator==(const Call &a, const Call &b) {
    return a.id == b.id && a.args[0] == b.args[0] && a.args[1] == b.args[1] && a.args[2] == b.args[2] &&
           a.secondId == b.secondId && a.answer == b.answer;
}
inline bool operator!=(const Call &a, const Call &b) { return !(a == b); }

// A Call's secondId when routine 49 came with a null address.
constexpr uint32_t kNoSecondId = 0xDEADDEADu;

// The call of a routine with these arguments, answered 0.
inline Call MakeCall(uint16_t id, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    return Call{id, {a0, a1, a2}, 0, 0};
}
inline Call MakeCall(uint16_t id, uint32_t mark, uint32_t number, const uint32_t *secondId) {
    return Call{id, {mark, number, 0}, secondId != nullptr ? *secondId : kNoSecondId, 0};
}

class CallSink : public FileObserver {
public:
    virtual void Char(uint32_t ch) = 0;
    virtual void Break(uint32_t kind, uint32_t zero, int32_t answer) = 0;
    virtual void FieldId(uint32_t firstId) = 0;
    virtual void FieldOpen(uint32_t one) = 0;
    // secondId is null when the filter passed a null address.
    virtual void FieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId) = 0;
    virtual void FieldEnd(uint32_t mark, uint32_t number) = 0;
    virtual void ChunkBegin(uint32_t, uint32_t) {}
    virtual void SectionBegin(uint32_t, uint32_t, uint32_t) {}
    virtual void SectionType(uint32_t) {}
    // A routine call that came with user words other than the ones set.
    virtual void WrongUserWords(uint16_t) {}
    void FileOperation(const FileOp &) override {}

    // A sink whose hot path is the characters may install its own routine
    // 1 in the driver's place.  It is called with the driver's user words;
    // it checks the second (Driver::CheckCharWords does, as the driver's own
    // routine does) and counts its calls itself, in CharCalls.
    virtual SoRoutine CharRoutine() const { return nullptr; }
    virtual uint64_t CharCalls() const { return 0; }

    // Entry points, for a sink that traces (tracesEntries set): the call as
    // text before it is made, and after it its answer, or "; ..." for what
    // a call without an answer wrote.
    bool tracesEntries = false;
    virtual void EntryEnter(const std::string &) {}
    virtual void EntryLeave(const std::string &) {}
};

// Routine Id's arguments to the sink's method of the same name (the
// break's answer after them), for the routines made from the table.
template <uint16_t Id>
using RoutineTag = std::integral_constant<uint16_t, Id>;
#define DEDO_HOST_DELIVER_(number, Name, ...)                       \
    template <typename... A>                                        \
    inline void Deliver(CallSink &sink, RoutineTag<number>, A... a) { \
        sink.Name(a...);                                            \
    }
DEDO_HOST_ROUTINES(DEDO_HOST_DELIVER_)
#undef DEDO_HOST_DELIVER_

// Every routine call as a Call, handed to Capture.
class CallCapture : public CallSink {
public:
    virtual void Capture(const Call &call) = 0;

    void Char(uint32_t ch) override { Capture(MakeCall(DEDO_SO_CHAR, ch)); }
    void Break(uint32_t kind, uint32_t zero, int32_t answer) override {
        Call c = MakeCall(DEDO_SO_BREAK, kind, zero);
        c.answer = answer;
        Capture(c);
    }
    void FieldId(uint32_t firstId) override { Capture(MakeCall(DEDO_SO_FIELD_ID, firstId)); }
    void FieldOpen(uint32_t one) override { Capture(MakeCall(DEDO_SO_FIELD_OPEN, one)); }
    void FieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId) override {
        Capture(MakeCall(DEDO_SO_FIELD_BEGIN, mark, number, secondId));
    }
    void FieldEnd(uint32_t mark, uint32_t number) override { Capture(MakeCall(DEDO_SO_FIELD_END, mark, number)); }
    void ChunkBegin(uint32_t one, uint32_t zero) override { Capture(MakeCall(DEDO_SO_CHUNK_BEGIN, one, zero)); }
    void SectionBegin(uint32_t a, uint32_t b, uint32_t c) override {
        Capture(MakeCall(DEDO_SO_SECTION_BEGIN, a, b, c));
    }
    void SectionType(uint32_t type) override { Capture(MakeCall(DEDO_SO_SECTION_TYPE, type)); }
};

}  // namespace dedo::host

#endif
