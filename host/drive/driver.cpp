// The driver: its routines made from the table, the calling order of the
// entry points, and the trace of each call for a sink that traces them.
#include "drive/driver.h"

#include "library/field_names.h"
#include "library/routines.h"

namespace dedo::host {

// Inline in the break routine, which every line break calls.
inline int32_t Driver::AnswerBreak(uint32_t kind, uint32_t) {
    const uint64_t chars = ChunkChars();
    if (answer) return answer(kind, chars);
    if (kind == DEDO_BREAK_LINE && stopRequested != nullptr && stopRequested()) return DEDO_CHUNK_STOP;
    return policy.Answer(kind, chars);
}

// What the driver's routines do, for every routine of the table: check the
// user words, count routine 1's characters, answer the breaks, and hand
// the call to the sink.
struct Driver::Routines {
    template <uint16_t Id, typename... A>
    static int32_t Routine(uintptr_t u1, uintptr_t u2, A... a) {
        Driver *d = FromUserWord(u1);
        if constexpr (Id == DEDO_SO_CHAR) {
            d->CheckCharWords(u2);
            d->chunkChars_++;
        } else if (u2 != kUserWord2) {
            d->sink->WrongUserWords(Id);
        }
        if constexpr (Id == DEDO_SO_BREAK) {
            const int32_t answer = d->AnswerBreak(a...);
            Deliver(*d->sink, RoutineTag<Id>(), a..., answer);
            return answer;
        } else {
            Deliver(*d->sink, RoutineTag<Id>(), a...);
            return 0;
        }
    }
};

Driver::Driver(const FilterApi &api, FileObject &file, CallSink &s, const ChunkPolicy &p)
    : sink(&s), policy(p), api_(api), file_(file) {}

Driver::~Driver() { End(); }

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
    for (const InstalledRoutine &r : RoutineSetOf<Routines>()) {
        if (tr) sink->EntryEnter("VwSetSoRtn(" + HexId(r.number) + ", " + r.name + ", proc)");
        const SoRoutine own = r.number == DEDO_SO_CHAR ? sink->CharRoutine() : nullptr;
        if (own != nullptr) ownChars_ = true;
        api_.setSoRtn(r.number, own != nullptr ? own : r.routine, proc_);
        if (tr) sink->EntryLeave("");
    }
    if (tr) sink->EntryEnter("VwSetUser(driver, " + HexId(uint32_t(kUserWord2)) + ", proc)");
    api_.setUser(reinterpret_cast<uintptr_t>(this), kUserWord2, proc_);
    if (tr) sink->EntryLeave("");

    if (tr) sink->EntryEnter("VwStreamOpen(file, 0x0, 0x0, &info, proc)");
    const int16_t rc = api_.streamOpen(file_.handle(), 0, 0, streamInfo_, proc_);
    open_ = true;
    if (tr) sink->EntryLeave(std::to_string(rc) + "; info[1] = " + HexId(streamInfo_[1]));
    if (rc != 0) {
        error = "the filter could not open the stream (VwStreamOpen answered " + std::to_string(rc) + ")";
        return false;
    }
    if (tr) sink->EntryEnter("VwStreamSection(0x0, proc)");
    const int16_t sc = api_.streamSection(nullptr, proc_);
    if (tr) sink->EntryLeave(std::to_string(sc));
    return true;
}

// A line break may end the chunk where a stop asks for it; the other
// kinds, and every break when the caller answers, do not look.
// A stream entry point that takes nothing but the record, traced.
int16_t Driver::Stream(const char *call, VwStreamReadFn entry) {
    const bool tr = sink->tracesEntries;
    if (tr) sink->EntryEnter(call);
    const int16_t rc = entry(nullptr, proc_);
    if (tr) sink->EntryLeave(std::to_string(rc));
    return rc;
}

int16_t Driver::Read() {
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
        if (Read() != DEDO_CHUNK_DONE) return true;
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
    if (proc_ == nullptr) return;
    const bool tr = sink->tracesEntries;
    if (open_) {
        if (tr) sink->EntryEnter("VwStreamClose(0x0, proc)");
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
