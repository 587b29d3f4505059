// A session whose every entry-point call is checked against what the filter
// promises a host: what a read may report and in which order, where it
// leaves resumePos, how much work it does for the bytes it reads, what tell,
// seek, open, section and a stream without a reader answer, and that a
// restored SaveRecord repeats the calls seen after it was saved.  The fuzz
// targets, the regression replay and the reliability tests all drive
// documents through it.  The first property that breaks is kept as text.
#ifndef DEDO_FUZZ_CHECKED_SESSION_H
#define DEDO_FUZZ_CHECKED_SESSION_H

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "library/filter_api.h"
#include "testing/session.h"

namespace dedo::fuzz {

// One VwStreamRead: its calls (from the routine 88 that starts it), its
// answer and the SaveRecord around it.  Each call keeps the answer the host
// gave, so the breaks' answers can be given again.
struct Chunk {
    std::vector<host::Call> calls;
    int16_t result = 0;
    SaveRecord before{}, after{};
};

host::SaveBytes ToBytes(const SaveRecord &r);
SaveRecord FromBytes(const host::SaveBytes &b);

// The answers given to the breaks of these calls, in order.
std::vector<int32_t> BreakAnswers(const std::vector<host::Call> &calls);

// Calls without the routine 88 that starts each read.
std::vector<host::Call> WithoutChunkStarts(const std::vector<Chunk> &chunks);

// Empty when a and b are the same calls with the same arguments (answers
// are compared only when withAnswers); otherwise where they part.
std::string CompareCalls(const std::vector<host::Call> &a, const std::vector<host::Call> &b, bool withAnswers);

class CheckedSession {
public:
    CheckedSession(const host::FilterApi &api, std::string document);
    CheckedSession(const CheckedSession &) = delete;
    CheckedSession &operator=(const CheckedSession &) = delete;

    const host::FilterApi &api;
    host::Session s;

    // Break answers: the queue first, then defaultAnswer.  Replace
    // s.rec.breakAnswer for another policy; UseAnswerQueue brings this one
    // back.
    std::deque<int32_t> answers;
    int32_t defaultAnswer = 0;
    void UseAnswerQueue();

    bool ok() const { return failure_.empty(); }
    const std::string &failure() const { return failure_; }
    // Keeps the first failure; answers false.
    bool Fail(const std::string &what);

    // The stream entry points, each checked.
    void Open();
    void Section();
    Chunk Read();
    // Reads until one answers anything but 1, at most maxChunks reads; not
    // to end by then is a failure when mustEnd (a host that answers the
    // break of kind 2 with 1 reads on at the end for ever).
    std::vector<Chunk> ReadToEnd(size_t maxChunks, bool mustEnd = true);
    void Tell();
    void Seek();
    void Close();
    bool streamOpen() const { return open_; }

    // VwSetData, checked to round-trip through VwGetData.
    void SetData(const host::SaveBytes &bytes);

    // Install the no-op under id (VwSetSoRtn with a null routine); the
    // routine numbers so silenced must see no call.  Reinstall undoes it.
    void Silence(uint32_t id);
    void Reinstall();

    // Save the record, make reads reads (host failures suspended), restore
    // the record and make them again, here and in a fresh instance on the
    // same document with the same routines; the calls, answers and records
    // must repeat.  readSizes apply to the repeats.
    void CheckRepeat(size_t reads, const std::vector<uint32_t> &readSizes);

    const std::string &document() const { return s.file.data; }

private:
    void CheckChunk(const Chunk &c, uint64_t filePosBefore);
    void CheckNoReader(const char *what, int16_t rc, int16_t expected);
    std::string failure_;
    bool open_ = false;
    // The reader's position as the host can know it (after open, a read or
    // a seek), or unknown after VwSetData alone.
    bool readerPosKnown_ = false;
    uint32_t readerPos_ = 0;
    // A HostFile seek or tell failed since the stream was opened: the file
    // may have been read at a place other than the one the filter asked
    // for, so checks that compare positions with the document's bytes are
    // off until the stream is opened again or CheckRepeat empties the
    // reader's buffer.
    bool mayBeMisaligned_ = false;
    std::set<uint16_t> silenced_;
    std::vector<uint32_t> silencedIds_;
};

// The host-independent checks: VwGetInfo for one request and VwGetRtns for
// one version, against canaries around the answer.  Empty when they hold.
std::string CheckInfo(const host::FilterApi &api, uint32_t request);
std::string CheckEntryTable(const host::FilterApi &api, uint32_t version);

}  // namespace dedo::fuzz

#endif
