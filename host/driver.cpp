/*
 * Runs one document through the filter's entry points and passes what the filter calls back to a
 * sink. Begin gets a record from the filter, installs the callbacks on it and opens the stream;
 * Read and ReadAll then make the filter call those callbacks, and End closes and frees. The
 * driver's own address travels as the first user word, which is how a static callback finds its
 * driver again. Character counts kept per chunk feed the answer to each break, and that answer
 * tells the filter whether the chunk ends.
 */
#include "driver.h"

#include "field_names.h"

namespace dedo::host {

// The callbacks the filter calls. The first user word is cast back to a Driver and used unchecked,
// so it must be the one Begin set. A wrong second word is reported to the sink, but the call is
// still delivered.
struct Routines {
    static Driver *Self(uintptr_t u1) { return reinterpret_cast<Driver *>(u1); }
    static void Check(Driver *d, uint16_t id, uintptr_t u2) {
        if (u2 != kUserWord2) d->sink->WrongUserWords(id);
    }

    static int32_t DEDO_CALL Char(uint32_t ch, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        d->CheckCharWords(u2);
        // Counted before the sink runs, so a break that follows sees this character in ChunkChars.
        d->chunkChars_++;
        d->sink->Char(ch);
        return 0;
    }
    static int32_t DEDO_CALL FieldOpen(uint32_t one, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_FIELD_OPEN, u2);
        d->sink->FieldOpen(one);
        return 0;
    }
    static int32_t DEDO_CALL Break(uint32_t kind, uint32_t zero, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_BREAK, u2);
        const uint64_t chars = d->ChunkChars();
        int32_t answer;
        // The caller's answer comes first, then a stop, then the policy. The policy is asked only
        // when its answer is used, so a random policy draws nothing for a break answered
        // otherwise. Under chars:4096 a line break after 4095 characters gets 0, after 4096
        // DEDO_CHUNK_DONE.
        if (d->answer)
            answer = d->answer(kind, chars);
        else if (kind == DEDO_BREAK_LINE && d->stopRequested != nullptr && d->stopRequested())
            answer = DEDO_CHUNK_STOP;
        else
            answer = d->policy.Answer(kind, chars);
        d->sink->Break(kind, zero, answer);
        return answer;
    }
    static int32_t DEDO_CALL SectionBegin(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_SECTION_BEGIN, u2);
        d->sink->SectionBegin(a, b, c);
        return 0;
    }
    static int32_t DEDO_CALL FieldBegin(uint32_t mark, uint32_t number, const uint32_t *second, uintptr_t u1,
                                        uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_FIELD_BEGIN, u2);
        d->sink->FieldBegin(mark, number, second);
        return 0;
    }
    static int32_t DEDO_CALL FieldEnd(uint32_t mark, uint32_t number, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_FIELD_END, u2);
        d->sink->FieldEnd(mark, number);
        return 0;
    }
    static int32_t DEDO_CALL ChunkBegin(uint32_t one, uint32_t zero, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_CHUNK_BEGIN, u2);
        d->sink->ChunkBegin(one, zero);
        return 0;
    }
    static int32_t DEDO_CALL SectionType(uint32_t type, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_SECTION_TYPE, u2);
        d->sink->SectionType(type);
        return 0;
    }
    static int32_t DEDO_CALL FieldId(uint32_t first, uintptr_t u1, uintptr_t u2) {
        Driver *d = Self(u1);
        Check(d, DEDO_SO_FIELD_ID, u2);
        d->sink->FieldId(first);
        return 0;
    }
};

struct Installed {
    uint16_t id;
    const char *name;
    SoRoutine routine;
};

// Begin installs these in table order, which is also their order in a trace; the names appear only
// there.
static const Installed kRoutines[] = {
    {DEDO_SO_CHAR, "char", DEDO_AS_ROUTINE(Routines::Char)},
    {DEDO_SO_FIELD_OPEN, "field-open", DEDO_AS_ROUTINE(Routines::FieldOpen)},
    {DEDO_SO_BREAK, "break", DEDO_AS_ROUTINE(Routines::Break)},
    {DEDO_SO_SECTION_BEGIN, "section-begin", DEDO_AS_ROUTINE(Routines::SectionBegin)},
    {DEDO_SO_FIELD_BEGIN, "field-begin", DEDO_AS_ROUTINE(Routines::FieldBegin)},
    {DEDO_SO_FIELD_END, "field-end", DEDO_AS_ROUTINE(Routines::FieldEnd)},
    {DEDO_SO_CHUNK_BEGIN, "chunk-begin", DEDO_AS_ROUTINE(Routines::ChunkBegin)},
    {DEDO_SO_SECTION_TYPE, "section-type", DEDO_AS_ROUTINE(Routines::SectionType)},
    {DEDO_SO_FIELD_ID, "field-id", DEDO_AS_ROUTINE(Routines::FieldId)},
};

// The policy is copied, but the api, file and sink are only referred to and must outlive the
// driver, since End still uses them.
Driver::Driver(const FilterApi &api, FileObject &file, CallSink &s, const ChunkPolicy &p)
    : sink(&s), policy(p), api_(api), file_(file) {}

Driver::~Driver() { End(); }

// After a false answer the record may still be held; End or the destructor releases it.
bool Driver::Begin(std::string &error) {
    const bool tr = sink->tracesEntries;
    file_.observer = sink;
    if (tr) sink->EntryEnter("VwAllocProc()");
    proc_ = api_.allocProc();
    if (tr) sink->EntryLeave(proc_ ? "proc" : "null");
    if (proc_ == nullptr) {
        error = "the filter has no memory for an instance (VwAllocProc answered null)";
        return false;
    }
    uint32_t word = 0;
    if (tr) sink->EntryEnter("VwLocalUp(0x0, &word, proc)");
    api_.localUp(0, &word, proc_);
    if (tr) sink->EntryLeave("; word = " + HexId(word));
    for (const Installed &r : kRoutines) {
        if (tr) sink->EntryEnter("VwSetSoRtn(" + HexId(r.id) + ", " + r.name + ", proc)");
        // A sink's own character routine replaces Routines::Char, so chunkChars_ stays 0 and the
        // counts come from CharCalls instead.
        const SoRoutine own = r.id == DEDO_SO_CHAR ? sink->CharRoutine() : nullptr;
        if (own != nullptr) ownChars_ = true;
        api_.setSoRtn(r.id, own != nullptr ? own : r.routine, proc_);
        if (tr) sink->EntryLeave("");
    }
    if (tr) sink->EntryEnter("VwSetUser(driver, " + HexId(uint32_t(kUserWord2)) + ", proc)");
    api_.setUser(reinterpret_cast<uintptr_t>(this), kUserWord2, proc_);
    if (tr) sink->EntryLeave("");

    if (tr) sink->EntryEnter("VwStreamOpen(file, 0x0, 0x0, &info, proc)");
    const int16_t rc = api_.streamOpen(file_.handle(), 0, 0, streamInfo_, proc_);
    // Set before the answer is checked, so End closes the stream even when opening it failed.
    open_ = true;
    if (tr) sink->EntryLeave(std::to_string(rc) + "; info[1] = " + HexId(streamInfo_[1]));
    if (rc != 0) {
        error = "the filter could not open the stream (VwStreamOpen answered " + std::to_string(rc) + ")";
        return false;
    }
    if (tr) sink->EntryEnter("VwStreamSection(0x0, proc)");
    // This answer is only traced; it does not change Begin's result.
    const int16_t sc = api_.streamSection(nullptr, proc_);
    if (tr) sink->EntryLeave(std::to_string(sc));
    return true;
}

// A stream entry point that takes nothing but the record, traced.
int16_t Driver::Stream(const char *call, VwStreamReadFn entry) {
    const bool tr = sink->tracesEntries;
    if (tr) sink->EntryEnter(call);
    const int16_t rc = entry(nullptr, proc_);
    if (tr) sink->EntryLeave(std::to_string(rc));
    return rc;
}

int16_t Driver::Read() {
    // The finished chunk's count is banked before the reset. After chunks of 100 and 40
    // characters, charsBefore_ is 100, chunkChars_ is 40 and characters() gives 140.
    charsBefore_ += chunkChars_;
    chunkChars_ = 0;
    if (ownChars_) chunkStart_ = sink->CharCalls();
    chunks++;
    return Stream("VwStreamRead(0x0, proc)", api_.streamRead);
}

int16_t Driver::Tell() { return Stream("VwStreamTell(0x0, proc)", api_.streamTell); }
int16_t Driver::Seek() { return Stream("VwStreamSeek(0x0, proc)", api_.streamSeek); }

bool Driver::ReadAll(std::string &error) {
    // Every read that answers 1 consumes at least one byte, so a filter
    // that keeps answering 1 past this many reads makes no progress.
    const uint64_t limit = file_.size() + 16;
    for (;;) {
        // True means only that the reads stopped; an error answer from the filter ends the loop
        // the same way.
        if (Read() != DEDO_CHUNK_DONE) return true;
        // chunks also includes reads made before ReadAll. For a 100-byte file the limit is 116, so
        // a 117th read still answering DEDO_CHUNK_DONE fails.
        if (chunks > limit) {
            error = "the filter made no progress (" + std::to_string(chunks) + " reads for " +
                    std::to_string(file_.size()) + " bytes)";
            return false;
        }
    }
}

SaveBytes Driver::Save() {
    SaveBytes b{};
    if (sink->tracesEntries) sink->EntryEnter("VwGetData(&save, proc)");
    api_.getData(b.data(), proc_);
    if (sink->tracesEntries) sink->EntryLeave("; save = " + DescribeSave(b));
    return b;
}

void Driver::Restore(const SaveBytes &save) {
    if (sink->tracesEntries) sink->EntryEnter("VwSetData(&save, proc)");
    api_.setData(save.data(), proc_);
    if (sink->tracesEntries) sink->EntryLeave("");
}

void Driver::End() {
    // Makes a second End harmless, such as the destructor's after an explicit call.
    if (proc_ == nullptr) return;
    const bool tr = sink->tracesEntries;
    if (open_) {
        if (tr) sink->EntryEnter("VwStreamClose(0x0, proc)");
        // Closing needs the record, so it comes before VwFreeProc. The returned handle is compared
        // only for the trace.
        HostFile back = api_.streamClose(nullptr, proc_);
        if (tr) sink->EntryLeave(back == file_.handle() ? "file" : back == nullptr ? "null" : "another file");
        open_ = false;
    }
    if (tr) sink->EntryEnter("VwFreeProc(proc)");
    api_.freeProc(proc_);
    if (tr) sink->EntryLeave("");
    proc_ = nullptr;
    file_.observer = nullptr;
}

}  // namespace dedo::host
