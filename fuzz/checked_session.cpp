// The checks of a checked session, entry point by entry point, and the
// replay of each chunk from its saved record, in the same and in a fresh
// instance.
#include "checked_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "library/field_names.h"

namespace dedo::fuzz {

using host::Call;
using host::FileOp;
using host::SaveBytes;

namespace {

// MinGW's printf archetype is the Microsoft one, which has no %zu.
#if defined(__MINGW32__)
std::string Format(const char *fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
// The attribute has the compiler check the arguments against the format. It sits on a separate
// declaration because a definition does not accept it in this place.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
// The result is cut at 511 characters. Callers therefore append texts of open length, such as
// lists of calls, with + instead of passing them through %s.
std::string Format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Two hex digits for each byte, in memory order, so multi-byte fields show in the byte order of
// the machine.
std::string Hex16(const SaveRecord &r) {
    const SaveBytes b = ToBytes(r);
    std::string s;
    for (uint8_t x : b) s += Format("%02x", x);
    return s;
}

bool IsFieldPair(uint32_t firstId, uint32_t secondId) { return host::FieldRow(firstId, secondId) >= 0; }

bool SameRecord(const SaveRecord &a, const SaveRecord &b) { return ToBytes(a) == ToBytes(b); }

// What the file log of one entry-point call says.
struct FileFacts {
    size_t ops = 0;
    // Set by a failing seek or a failing tell, while seekFailed is for seeks alone: VwStreamSeek's
    // answer depends on the seek, the trust in positions on both.
    bool seekOrTellFailed = false;
    bool seekFailed = false;
    size_t seeks = 0;
    bool lastReadFailed = false;
    uint64_t lastReadPos = 0;  // where the file stood at the last read
};

// Replays the log from pos, which must be the file's position before the logged call. Only
// operations that succeeded move it: from 100, a read of 50 bytes and then a failing read give
// lastReadPos 150 and lastReadFailed true.
FileFacts ReadLog(const std::vector<FileOp> &log, uint64_t pos) {
    FileFacts f;
    f.ops = log.size();
    for (const FileOp &op : log) {
        switch (op.kind) {
        case FileOp::kRead:
            // Overwritten by each read, so a failure followed by a read that succeeds is not
            // reported.
            f.lastReadFailed = op.answer != 0;
            f.lastReadPos = pos;
            if (op.answer == 0) pos += op.result;
            break;
        case FileOp::kSeek:
            f.seeks++;
            if (op.answer != 0) {
                f.seekOrTellFailed = f.seekFailed = true;
            } else {
                pos = op.arg;
            }
            break;
        case FileOp::kTell:
            if (op.answer != 0) f.seekOrTellFailed = true;
            break;
        }
    }
    return f;
}

// Shows up to eight calls before position at and eight from it on: for at = 20, calls 12 to 27.
// Both ends are clamped, since at may equal the length when one list is a prefix of the other.
std::string Window(const std::vector<Call> &calls, size_t at) {
    const size_t from = at > 8 ? at - 8 : 0;
    std::vector<Call> part(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                           calls.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8, calls.size())));
    return "..." + host::FormatCalls(part) + "...";
}

}  // namespace

// Copies the record's memory as it is, so SaveRecord has to be trivially copyable and no larger
// than SaveBytes. FromBytes is the inverse.
SaveBytes ToBytes(const SaveRecord &r) {
    SaveBytes b{};
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

SaveRecord FromBytes(const SaveBytes &b) {
    SaveRecord r;
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}

// The answers in call order. CheckRepeat feeds them back through the answer queue, so that a
// replay ends its chunks at the same breaks.
std::vector<int32_t> BreakAnswers(const std::vector<Call> &calls) {
    std::vector<int32_t> a;
    for (const Call &c : calls)
        if (c.id == DEDO_SO_BREAK) a.push_back(c.answer);
    return a;
}

// Joins the chunks into one list of calls without the mark at each chunk's start, so that readings
// of a document cut into chunks at different places can be compared.
std::vector<Call> WithoutChunkStarts(const std::vector<Chunk> &chunks) {
    std::vector<Call> all;
    for (const Chunk &c : chunks)
        for (const Call &k : c.calls)
            if (k.id != DEDO_SO_CHUNK_BEGIN) all.push_back(k);
    return all;
}

// An empty string means that the lists are equal. Otherwise the text names the first index where
// they differ, which is the shorter length when one list merely continues the other. Without
// withAnswers the answers are zeroed in the copies and so do not count.
std::string CompareCalls(const std::vector<Call> &a, const std::vector<Call> &b, bool withAnswers) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i < n; i++) {
        Call x = a[i], y = b[i];
        if (!withAnswers) x.answer = y.answer = 0;
        if (!(x == y)) break;
    }
    if (i == n && a.size() == b.size()) return std::string();
    return Format("calls part at %zu of %zu/%zu: ", i, a.size(), b.size()) + Window(a, i) + " vs " + Window(b, i);
}

// A null record is noted as a failure, not thrown. The methods that call the filter return early
// in that case.
CheckedSession::CheckedSession(const host::FilterApi &a, std::string document)
    : api(a), s(a, std::move(document)) {
    UseAnswerQueue();
    if (s.proc == nullptr) Fail("VwAllocProc answered null");
}

void CheckedSession::UseAnswerQueue() {
    // Queued answers are used up first, then defaultAnswer applies for good. The closure holds
    // this, so the session must stay at its address while the recorder can call it.
    s.rec.breakAnswer = [this](uint32_t, uint64_t) {
        if (answers.empty()) return defaultAnswer;
        const int32_t v = answers.front();
        answers.pop_front();
        return v;
    };
}

bool CheckedSession::Fail(const std::string &what) {
    // Only the first failure is kept, since later ones are often its consequences. The result is
    // false in either case.
    if (failure_.empty()) failure_ = what;
    return false;
}

void CheckedSession::Open() {
    if (s.proc == nullptr || open_) return;
    s.rec.calls.clear();
    s.file.log.clear();
    // A pattern that makes a write visible: after the open, words 0 and 2 must still hold it and
    // word 1 must hold the section type.
    for (uint32_t &w : s.streamInfo) w = 0xA5A5A5A5u;
    mayBeMisaligned_ = false;
    const int16_t rc = s.Open();
    // Set even when the open answered an error. That answer is recorded as a failure just below.
    open_ = true;
    if (rc != 0) Fail(Format("VwStreamOpen answered %d", rc));
    const SaveRecord r = s.Record();
    if (r.resumePos != 0 || r.tagEndPos != 0 || r.flags != DEDO_FLAG_TEXT_OUTPUT || r.elementSet != 0 ||
        r.fieldCounter != 0)
        Fail("VwStreamOpen left the record " + Hex16(r));
    if (s.streamInfo[0] != 0xA5A5A5A5u || s.streamInfo[1] != DEDO_SECTION_TYPE || s.streamInfo[2] != 0xA5A5A5A5u)
        Fail("VwStreamOpen wrote StreamInfo other than its word 1");
    if (!s.rec.calls.empty()) Fail("VwStreamOpen called a routine");
    const FileFacts f = ReadLog(s.file.log, s.file.pos);
    // The count is tested first, so log[0] is looked at only when there is exactly one operation.
    if (f.ops != 1 || f.seeks != 1 || s.file.log[0].arg != 0) Fail("VwStreamOpen made file calls other than seek(0)");
    // After a failed seek the file may not stand where the reader believes. CheckChunk then leaves
    // out its checks of exact end positions until CheckRepeat has realigned the reader or a new
    // open clears the mark.
    if (f.seekOrTellFailed) mayBeMisaligned_ = true;
    s.file.log.clear();
    readerPosKnown_ = true;
    readerPos_ = 0;
}

void CheckedSession::Section() {
    if (s.proc == nullptr) return;
    s.rec.calls.clear();
    s.file.log.clear();
    const int16_t rc = s.Section();
    if (rc != 0) Fail(Format("VwStreamSection answered %d", rc));
    // Routine 18 comes before routine 90, and a silenced one drops out of the expected text. With
    // both silenced, no call at all may be seen.
    std::string expected;
    if (!silenced_.count(DEDO_SO_SECTION_BEGIN)) expected += "[18]";
    if (!silenced_.count(DEDO_SO_SECTION_TYPE)) expected += "[90]";
    if (s.rec.Text() != expected) Fail("VwStreamSection made the calls " + s.rec.Text());
    if (!s.file.log.empty()) Fail("VwStreamSection made file calls");
    s.rec.calls.clear();
}

// The shared rule for entry points called with no stream open: a fixed answer, no routine called
// and the file untouched. The caller clears both logs beforehand.
void CheckedSession::CheckNoReader(const char *what, int16_t rc, int16_t expected) {
    if (rc != expected) Fail(Format("%s without a stream answered %d, not %d", what, rc, expected));
    if (!s.rec.calls.empty()) Fail(std::string(what) + " without a stream called " + s.rec.Text());
    if (!s.file.log.empty()) Fail(std::string(what) + " without a stream made file calls");
}

Chunk CheckedSession::Read() {
    Chunk c;
    if (s.proc == nullptr) return c;
    s.rec.calls.clear();
    s.file.log.clear();
    // Taken before the call because ReadLog needs the position from which the logged operations
    // started.
    const uint64_t filePos = s.file.pos;
    // These are running totals, so only a change across this one read counts against it.
    const uint64_t unexpected = host::Recorder::UnexpectedCalls();
    const uint64_t wrongWords = s.rec.wrongUserWords;
    c.before = s.Record();
    c.result = s.Read();
    c.after = s.Record();
    if (!open_) {
        CheckNoReader("VwStreamRead", c.result, DEDO_CHUNK_STOP);
        c.calls.swap(s.rec.calls);
        if (!SameRecord(c.before, c.after)) Fail("VwStreamRead without a stream changed the record");
        return c;
    }
    c.calls.swap(s.rec.calls);
    if (host::Recorder::UnexpectedCalls() != unexpected) Fail("a read called a routine the filter never calls");
    if (s.rec.wrongUserWords != wrongWords) Fail("a read passed the wrong user words");
    CheckChunk(c, filePos);
    s.file.log.clear();
    readerPosKnown_ = true;
    // Remembered for Tell, which must report this position even if the record's resumePos is
    // changed in between.
    readerPos_ = c.after.resumePos;
    return c;
}

// Checks one read in three steps: the order and arguments of its calls, its answer, and how far
// resumePos moved. A silenced routine leaves no trace in the calls, so each check that relies on
// one is relaxed when it is silenced.
void CheckedSession::CheckChunk(const Chunk &c, uint64_t filePosBefore) {
    const std::vector<Call> &calls = c.calls;
    const std::string &doc = document();
    const uint64_t size = doc.size();
    const bool text = (c.before.flags & DEDO_FLAG_TEXT_OUTPUT) != 0;
    const bool elements = c.before.elementSet == 0;
    const auto fail = [&](const std::string &what) {
        Fail(Format("read from %u (record %s): ", c.before.resumePos, Hex16(c.before).c_str()) + what);
    };

    size_t i = 0;
    if (!silenced_.count(DEDO_SO_CHUNK_BEGIN)) {
        // The text form covers the routine and its arguments in one comparison. Nothing further is
        // checked without this first call, as the rest takes its place for granted.
        if (calls.empty() || host::FormatCall(calls[0]) != "[88]") {
            fail("does not start with routine 88 (1, 0)");
            return;
        }
        i = 1;
    }
    // With all three routines of a field begin heard, they come together.
    const bool wholeBegins = !silenced_.count(DEDO_SO_FIELD_ID) && !silenced_.count(DEDO_SO_FIELD_OPEN) &&
                             !silenced_.count(DEDO_SO_FIELD_BEGIN);
    // A silenced field end still advances the counter, unseen.
    const bool counterKnown = !silenced_.count(DEDO_SO_FIELD_END);
    // A model of the filter's own counter. A begin and its end carry the same number and the end
    // advances it: from 4, the calls are begin 4, end 4, begin 5.
    uint32_t counter = c.before.fieldCounter;
    uint64_t counted = 0;  // calls that each stand for at least one byte read
    for (; i < calls.size(); i++) {
        const Call &k = calls[i];
        const bool last = i + 1 == calls.size();
        if (silenced_.count(k.id)) fail(Format("routine %u is the no-op but was called", k.id));
        switch (k.id) {
        case DEDO_SO_CHAR:
            if (!text) fail("a character with text output off");
            if (k.args[0] > 0xFFFFu) fail(Format("character %x is beyond 16 bits", k.args[0]));
            counted++;
            break;
        case DEDO_SO_BREAK: {
            if (k.args[1] != 0) fail("a break whose second argument is not 0");
            // The read hands the answer back as 16 bits, so it is judged in that width here too.
            const int16_t a = static_cast<int16_t>(k.answer);
            // The end of input has to come last. It is not added to counted, because no byte of
            // the document stands behind it.
            if (k.args[0] == DEDO_BREAK_END) {
                if (!last) fail("the break of kind 2 is not the read's last call");
                break;
            }
            if (k.args[0] != DEDO_BREAK_LINE) {
                fail(Format("a break of kind %u", k.args[0]));
                break;
            }
            // True when exactly one call follows and it is the break of kind 2. That is the
            // required sequel of a line break answered -1.
            const bool beforeEnd = i + 2 == calls.size() && calls.back().id == DEDO_SO_BREAK &&
                                   calls.back().args[0] == DEDO_BREAK_END;
            if (a == DEDO_CHUNK_DONE || a == DEDO_CHUNK_ABORT) {
                if (!last) fail(Format("the scan went on after a break answered %d: ", a) + Window(calls, i));
            } else if (a == DEDO_CHUNK_STOP) {
                if (!beforeEnd) fail("a break answered -1 is not followed by the break of kind 2");
            } else if (last) {
                // Any other answer, 0 for instance, asks the scan to go on, so such a break cannot
                // be the last call.
                fail(Format("the read ended on a break answered %d", a));
            }
            counted++;
            break;
        }
        case DEDO_SO_FIELD_ID: {
            if (!elements) fail("a field begin with another element group");
            counted++;
            if (!wholeBegins) break;
            // The length is tested first, which keeps the two look-aheads within the list.
            if (i + 2 >= calls.size() || calls[i + 1].id != DEDO_SO_FIELD_OPEN || calls[i + 1].args[0] != 1 ||
                calls[i + 2].id != DEDO_SO_FIELD_BEGIN) {
                fail("routine 97 not followed by routines 2 (1) and 49: " + Window(calls, i));
                break;
            }
            const Call &begin = calls[i + 2];
            if (!IsFieldPair(k.args[0], begin.secondId))
                fail(Format("field identifiers %x, %x are no row of the field table", k.args[0],
                                    begin.secondId));
            // Together with the loop's own step this moves from the 97 at i to the 49 at i + 2,
            // passing over routine 2. With whole begins, the case for routine 2 is therefore
            // reached only by a stray call.
            i += 1;  // on to the 49
            break;
        }
        case DEDO_SO_FIELD_OPEN:
            if (wholeBegins) fail("routine 2 outside a field begin: " + Window(calls, i));
            counted++;
            break;
        case DEDO_SO_FIELD_BEGIN:
            if (!elements) fail("a field begin with another element group");
            // A 49 reached in the regular way has its 97 two places earlier. The test i < 2 guards
            // that look back.
            if (wholeBegins && (i < 2 || calls[i - 2].id != DEDO_SO_FIELD_ID))
                fail("routine 49 outside a field begin: " + Window(calls, i));
            if (k.args[0] != DEDO_FIELD_MARK || (counterKnown && k.args[1] != counter))
                fail(Format("field begin with %x, %u while the counter is %u", k.args[0], k.args[1],
                                    counter));
            // In a whole begin the 97 has already been counted for all three calls. Otherwise each
            // routine that is still heard counts for itself.
            if (!wholeBegins) counted++;
            break;
        case DEDO_SO_FIELD_END:
            if (!elements) fail("a field end with another element group");
            if (k.args[0] != DEDO_FIELD_MARK || (counterKnown && k.args[1] != counter))
                fail(Format("field end with %x, %u while the counter is %u", k.args[0], k.args[1], counter));
            counter++;
            counted++;
            break;
        default: fail(Format("routine %u called by a read", k.id)); break;
        }
    }
    if (counterKnown && c.after.fieldCounter != counter)
        fail(Format("fieldCounter is %u after the read, not %u", c.after.fieldCounter, counter));
    if (c.after.flags != c.before.flags || c.after.elementSet != c.before.elementSet)
        fail("the read changed flags or elementSet");

    // The answer.
    bool endedByBreak = false;
    // With the break routine silenced, no host answer reaches the read, and 0 is the expected
    // result.
    if (silenced_.count(DEDO_SO_BREAK)) {
        if (c.result != 0) fail(Format("answered %d with routine 5 the no-op", c.result));
    } else if (calls.empty() || calls.back().id != DEDO_SO_BREAK) {
        fail("the read did not end with a break");
    } else {
        const Call &last = calls.back();
        if (c.result != static_cast<int16_t>(last.answer))
            fail(Format("answered %d, not the last break's answer %d", c.result,
                                static_cast<int16_t>(last.answer)));
        // Tells a read ended by the host's answer from one that met the real end of input. The
        // first ends on a line break, or on a line break answered -1 and then kind 2. A kind 2
        // break without that line break before it leaves endedByBreak false.
        if (last.args[0] == DEDO_BREAK_LINE) {
            endedByBreak = true;
        } else if (calls.size() >= 2) {
            const Call &prev = calls[calls.size() - 2];
            endedByBreak = prev.id == DEDO_SO_BREAK && prev.args[0] == DEDO_BREAK_LINE &&
                           static_cast<int16_t>(prev.answer) == DEDO_CHUNK_STOP;
        }
    }

    // Positions.  Every read starts at resumePos and ends where its reader
    // stands; only a failed read leaves it at the first undelivered byte.
    const FileFacts f = ReadLog(s.file.log, filePosBefore);
    if (f.seekOrTellFailed) mayBeMisaligned_ = true;
    const uint32_t r0 = c.before.resumePos, r1 = c.after.resumePos;
    if (r0 > 0x7FFFFFFFu || size >= 0x40000000u) return;  // positions may wrap
    if (r1 < r0) {
        fail(Format("resumePos went back to %u", r1));
        return;
    }
    // Each counted call needs at least one byte of its own, so there can be no more of them than
    // positions passed.
    if (counted > r1 - r0)
        fail(Format("%llu calls for %u positions", static_cast<unsigned long long>(counted), r1 - r0));
    // Bounds the file work by the distance covered: a read over 10 positions may make at most 32 *
    // 10 + 64 = 384 file calls. The constant part leaves room for reads that hardly move.
    if (f.ops > 32ull * (r1 - r0) + 64)
        fail(Format("%zu file calls for %u positions", f.ops, r1 - r0));
    if (mayBeMisaligned_) return;
    if (f.lastReadFailed) {
        // lastReadPos is where the failing read began, so everything before it had been fetched
        // and everything from it on is still to come.
        if (r1 != f.lastReadPos)
            fail(Format("after a failed read resumePos is %u, not the first undelivered byte %llu", r1,
                                static_cast<unsigned long long>(f.lastReadPos)));
    } else if (endedByBreak) {
        // The byte just before resumePos must be the one that caused the break: for r1 = 12 that
        // is doc[11]. The range test comes first to keep the index valid. CR and LF count only
        // with text output on, '>' in either case.
        const bool atBreakByte =
            r1 >= 1 && r1 <= size &&
            (doc[r1 - 1] == '>' || (text && (doc[r1 - 1] == '\r' || doc[r1 - 1] == '\n')));
        if (!atBreakByte && r1 != size)
            fail(Format("a read ended by a break leaves resumePos at %u, not after a line end or '>'", r1));
    } else if (r0 >= size) {
        // Meeting the end takes one position as well. In a document of 100 bytes, a read from 100
        // leaves 101 and the next one leaves 102.
        if (r1 != r0 + 1) fail(Format("a read at the end of input moves resumePos to %u, not %u", r1, r0 + 1));
    } else if (r1 < size + 1) {
        fail(Format("a read that met the end of input leaves resumePos at %u, before %llu", r1,
                            static_cast<unsigned long long>(size + 1)));
    }
}

// Reads until a chunk answers anything but DEDO_CHUNK_DONE, a check fails or maxChunks is reached.
// Reaching the limit is a failure only with mustEnd. After an earlier failure the result is empty.
std::vector<Chunk> CheckedSession::ReadToEnd(size_t maxChunks, bool mustEnd) {
    std::vector<Chunk> chunks;
    while (ok()) {
        if (chunks.size() == maxChunks) {
            if (mustEnd) Fail(Format("the document has not ended after %zu reads", maxChunks));
            break;
        }
        chunks.push_back(Read());
        if (chunks.back().result != DEDO_CHUNK_DONE) break;
    }
    return chunks;
}

void CheckedSession::Tell() {
    if (s.proc == nullptr) return;
    s.rec.calls.clear();
    s.file.log.clear();
    const SaveRecord before = s.Record();
    const int16_t rc = s.Tell();
    SaveRecord after = s.Record();
    if (!open_) {
        CheckNoReader("VwStreamTell", rc, 1);
        if (!SameRecord(before, after)) Fail("VwStreamTell without a stream changed resumePos");
        return;
    }
    if (rc != 0) Fail(Format("VwStreamTell answered %d", rc));
    if (!s.rec.calls.empty() || !s.file.log.empty()) Fail("VwStreamTell called the host");
    // Compared with the position noted by the last open, read or seek, not with the old resumePos,
    // which SetData may have changed since.
    if (readerPosKnown_ && after.resumePos != readerPos_)
        Fail(Format("VwStreamTell gave %u, the reader stands at %u", after.resumePos, readerPos_));
    // resumePos is the one field that may change, so it is put back before the whole records are
    // compared.
    after.resumePos = before.resumePos;
    if (!SameRecord(before, after)) Fail("VwStreamTell changed more than resumePos");
}

// Moves the reader to the record's resumePos and leaves the record as it is.
void CheckedSession::Seek() {
    if (s.proc == nullptr) return;
    s.rec.calls.clear();
    s.file.log.clear();
    const uint64_t filePos = s.file.pos;
    const SaveRecord before = s.Record();
    const int16_t rc = s.Seek();
    const SaveRecord after = s.Record();
    if (!open_) {
        CheckNoReader("VwStreamSeek", rc, -1);
        return;
    }
    const FileFacts f = ReadLog(s.file.log, filePos);
    if (f.seekOrTellFailed) mayBeMisaligned_ = true;
    // One seek of the file or none at all is accepted; reads and tells are not.
    if (f.ops > 1 || f.seeks != f.ops) Fail("VwStreamSeek made file calls other than one seek");
    if (rc != (f.seekFailed ? -1 : 0))
        Fail(Format("VwStreamSeek answered %d with the file's seek %s", rc, f.seekFailed ? "failing" : "fine"));
    if (!s.rec.calls.empty()) Fail("VwStreamSeek called a routine");
    if (!SameRecord(before, after)) Fail("VwStreamSeek changed the record");
    s.file.log.clear();
    readerPosKnown_ = true;
    // Noted whatever the file's seek answered. A failed one has set mayBeMisaligned_ above.
    readerPos_ = before.resumePos;
}

void CheckedSession::Close() {
    if (s.proc == nullptr) return;
    s.rec.calls.clear();
    s.file.log.clear();
    const HostFile back = s.Close();
    if (!open_) {
        // Without a stream there is nothing to hand back, so the answer must be null. With one, it
        // must be the very handle given at the open.
        if (back != nullptr) Fail("VwStreamClose without a stream handed back a file");
    } else if (back != s.file.handle()) {
        Fail("VwStreamClose did not hand back the stream's file");
    }
    if (!s.rec.calls.empty() || !s.file.log.empty()) Fail("VwStreamClose called the host");
    open_ = false;
    readerPosKnown_ = false;
}

// Replaces the record and reads it back. readerPos_ stays as it was, because the reader itself has
// not moved.
void CheckedSession::SetData(const SaveBytes &bytes) {
    if (s.proc == nullptr) return;
    s.Restore(bytes);
    if (s.Save() != bytes) Fail("VwGetData after VwSetData gave other bytes");
}

void CheckedSession::Silence(uint32_t id) {
    if (s.proc == nullptr) return;
    api.setSoRtn(id, nullptr, s.proc);
    // The id is kept as given, upper half included, so that CheckRepeat can make the same call in
    // a fresh session.
    silencedIds_.push_back(id);
    // Only the low 16 bits choose the routine: 0x10012 silences routine 18. Numbers outside 1 to
    // 118, apart from the case below, silence nothing.
    const uint32_t n = id & 0xFFFFu;
    if (n >= 1 && n <= 118) silenced_.insert(static_cast<uint16_t>(n));
    // Silencing this routine takes routine 4 with it, so neither may be called afterwards.
    if (n == DEDO_SO_ROUTINE121) {
        silenced_.insert(DEDO_SO_ROUTINE121);
        silenced_.insert(DEDO_SO_ROUTINE4);
    }
}

void CheckedSession::Reinstall() {
    if (s.proc == nullptr) return;
    s.rec.Install(api, s.proc);
    silenced_.clear();
    silencedIds_.clear();
}

// Reads some chunks, then restores the saved record and demands the same calls, answers and
// records again, first in this session and then in a new one. The replays use readSizes, so the
// result must not depend on how the file hands out its bytes.
void CheckedSession::CheckRepeat(size_t reads, const std::vector<uint32_t> &readSizes) {
    if (s.proc == nullptr || !open_ || !ok()) return;
    const std::set<uint32_t> failReads = std::move(s.file.failReads), failSeeks = std::move(s.file.failSeeks),
                             failTells = std::move(s.file.failTells);
    // The planned failures are set aside for the whole check, since a replay would not meet them
    // at the same operations. The clear is needed because a moved-from set has no guaranteed
    // content.
    s.file.failReads.clear();
    s.file.failSeeks.clear();
    s.file.failTells.clear();
    const auto policy = s.rec.breakAnswer;
    const std::deque<int32_t> queued = answers;

    if (mayBeMisaligned_) {
        // Empty the reader's buffer so that the next read fetches its bytes
        // from where it asks for them.
        const SaveBytes keep = s.Save();
        SaveRecord far = FromBytes(keep);
        // The seek to this far position is what gives up the buffered bytes. The kept record then
        // goes back, so the session resumes at its old place.
        far.resumePos = 0xFFFFFFFFu;
        s.Restore(ToBytes(far));
        (void)s.Seek();
        s.Restore(keep);
        s.file.log.clear();
        mayBeMisaligned_ = false;
    }

    // The common starting point of the first run and both replays, taken after any realignment
    // above.
    const SaveBytes saved = s.Save();
    std::vector<Chunk> first;
    std::vector<int32_t> given;
    for (size_t k = 0; k < reads && ok(); k++) {
        first.push_back(Read());
        for (int32_t a : BreakAnswers(first.back().calls)) given.push_back(a);
    }

    // Replays through Read, so every chunk passes CheckChunk again as well as the comparison. When
    // again is this same session, both ok() tests look at one failure text.
    const auto compare = [&](CheckedSession &again, const char *where) {
        for (size_t k = 0; k < first.size() && ok() && again.ok(); k++) {
            const Chunk c = again.Read();
            const std::string diff = CompareCalls(first[k].calls, c.calls, true);
            if (!diff.empty()) Fail(Format("restored %s, read %zu repeats other calls: ", where, k) + diff);
            if (c.result != first[k].result)
                Fail(Format("restored %s, read %zu answers %d, not %d", where, k, c.result, first[k].result));
            if (!SameRecord(c.after, first[k].after))
                Fail(Format("restored %s, read %zu leaves the record %s, not %s", where, k, Hex16(c.after).c_str(),
                            Hex16(first[k].after).c_str()));
        }
        if (!again.ok()) Fail(std::string("restored ") + where + ": " + again.failure());
    };

    const std::vector<uint32_t> sizesBefore = s.file.readSizes;
    if (ok()) {
        s.Restore(saved);
        s.file.readSizes = readSizes;
        // The replay gets the answers that were really given, whatever policy produced them. The
        // queue policy is installed again because another one may have been in force.
        answers.assign(given.begin(), given.end());
        UseAnswerQueue();
        compare(*this, "in the same instance");
    }
    if (ok()) {
        CheckedSession fresh(api, document());
        fresh.s.rec.userWord2 = s.rec.userWord2;
        fresh.Reinstall();
        // This has to follow Reinstall, which empties the lists of silenced routines.
        for (uint32_t id : silencedIds_) fresh.Silence(id);
        fresh.Open();
        fresh.Section();
        // Must come after Open, which resets the record and would wipe out the restored position
        // and counter.
        fresh.SetData(saved);
        fresh.s.file.readSizes = readSizes;
        fresh.answers.assign(given.begin(), given.end());
        fresh.defaultAnswer = defaultAnswer;
        compare(fresh, "in a fresh instance");
    }

    // Puts back everything this check borrowed, on failure too. The stream is not rewound: it
    // stays where the last reads in this session left it.
    s.file.readSizes = sizesBefore;
    s.rec.breakAnswer = policy;
    answers = queued;
    s.file.failReads = failReads;
    s.file.failSeeks = failSeeks;
    s.file.failTells = failTells;
}

// ---- Requests that need no record --------------------------------------------

std::string CheckInfo(const host::FilterApi &api, uint32_t request) {
    // Prefilled with a pattern so that any byte written beyond a request's width is noticed, and
    // any byte at all for an unknown request.
    uint8_t buf[32];
    std::memset(buf, 0xA5, sizeof buf);
    const uint32_t rc = api.getInfo(buf, request);
    const uint32_t r = request & 0xFFFFu;
    // A width of 0 stands for an unknown request, which must answer 0. The requests listed below
    // must answer 1 and fill exactly width bytes.
    size_t width = 0;
    uint32_t value = 0;
    switch (r) {
    case 1: width = 2, value = 16; break;
    case 2: width = 2, value = 28; break;
    case 3: width = 2, value = 10332; break;
    case 4: width = 2, value = 400; break;
    case 5: width = 2, value = 440; break;
    case 6: width = 2, value = 1; break;
    // Requests 8 and 9 yield texts, with the terminating null included in the width. They are
    // checked for their form, not for a value.
    case 7: width = 2, value = DEDO_FILE_TYPE; break;
    case 8: width = 12; break;
    case 9: width = 9; break;
    case 10: case 11: width = 2, value = 0; break;
    case 12: width = 4, value = 0x12345678u; break;
    case 13: width = 4, value = 0; break;
    default: break;
    }
    if (width == 0) {
        if (rc != 0) return Format("VwGetInfo(%x) answered %u for an unknown request", request, rc);
        for (uint8_t b : buf)
            if (b != 0xA5) return Format("VwGetInfo(%x) wrote into the buffer for an unknown request", request);
        return std::string();
    }
    if (rc != 1) return Format("VwGetInfo(%x) answered %u", request, rc);
    for (size_t i = width; i < sizeof buf; i++)
        if (buf[i] != 0xA5) return Format("VwGetInfo(%x) wrote byte %zu, beyond its %zu", request, i, width);
    if (r == 8 || r == 9) {
        const char *t = reinterpret_cast<const char *>(buf);
        bool good = t[width - 1] == 0;
        if (r == 8) {
            static const char *const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
            bool month = false;
            // Each month takes three letters, so m = 2 compares with "Mar" at offset 6.
            for (int m = 0; m < 12; m++) month |= std::memcmp(t, months + 3 * m, 3) == 0;
            // The day takes two places and a blank may stand for its first digit, as in "Jan  5".
            // The four digits of the year follow at 7 to 10.
            good = good && month && t[3] == ' ' && (t[4] == ' ' || (t[4] >= '1' && t[4] <= '3')) &&
                   t[5] >= '0' && t[5] <= '9' && t[6] == ' ';
            for (int i = 7; i < 11; i++) good = good && t[i] >= '0' && t[i] <= '9';
        } else {
            // For "hh:mm:ss" the colons fall where i % 3 is 2, at 2 and 5, and the other places
            // must be digits.
            for (int i = 0; i < 8; i++) good = good && (i % 3 == 2 ? t[i] == ':' : (t[i] >= '0' && t[i] <= '9'));
        }
        if (!good) return Format("VwGetInfo(%x) wrote a malformed text", request);
        return std::string();
    }
    uint32_t got = 0;
    // Puts the number together from its lowest byte up, whatever the machine's own order: 440 in
    // two bytes is B8 01, and 0xB8 + (1 << 8) is 440.
    for (size_t i = 0; i < width; i++) got |= static_cast<uint32_t>(buf[i]) << (8 * i);
    if (got != value) return Format("VwGetInfo(%x) wrote %u, not %u", request, got, value);
    return std::string();
}

std::string CheckEntryTable(const host::FilterApi &api, uint32_t version) {
    // The seven slots beyond the largest table catch a write past its end.
    enum { kRoom = DEDO_ENTRIES_MAX + 7 };
    VwEntry table[kRoom];
    // A different value for each slot, so that an entry moved from one slot to another is noticed
    // as well as an overwritten one. These pointers are only compared, never called.
    const auto canary = [](int i) { return reinterpret_cast<VwEntry>(static_cast<uintptr_t>(0xC0DE0000u + i)); };
    for (int i = 0; i < kRoom; i++) table[i] = canary(i);
    if (api.getRtns(table, version) != table) return Format("VwGetRtns(%x) did not answer the table", version);
    const uint32_t v = version & 0xFFFFu;
    const VwEntry noop = DEDO_AS_ENTRY(api.doSpecial);
    // Slots 0 to 14 in table order. They are expected for every version, even the lowest.
    const VwEntry fixed[15] = {
        DEDO_AS_ENTRY(api.streamOpen), DEDO_AS_ENTRY(api.streamSection), DEDO_AS_ENTRY(api.streamRead),
        DEDO_AS_ENTRY(api.streamTell), DEDO_AS_ENTRY(api.streamSeek),    DEDO_AS_ENTRY(api.getInfo),
        DEDO_AS_ENTRY(api.getData),    DEDO_AS_ENTRY(api.setData),       DEDO_AS_ENTRY(api.localUp),
        DEDO_AS_ENTRY(api.localDown),  DEDO_AS_ENTRY(api.allocProc),     DEDO_AS_ENTRY(api.freeProc),
        DEDO_AS_ENTRY(api.setUser),    DEDO_AS_ENTRY(api.setSoRtn),      DEDO_AS_ENTRY(api.streamClose),
    };
    for (int i = 0; i < kRoom; i++) {
        VwEntry want = canary(i);
        // The expected table grows with the version, and slots that a version does not reach must
        // keep their canary. For version 20, slots 0 to 18 are filled and everything from 19 on
        // stays untouched; from 29 on, all slots up to 32 are written.
        if (i < 15) want = fixed[i];
        else if (i < 17) want = nullptr;
        else if (i == 17) want = noop;
        else if (i == 18) want = v >= 19 ? noop : canary(i);
        else if (i <= 21) want = v >= 22 ? nullptr : canary(i);
        else if (i <= 32) want = v >= 29 ? nullptr : canary(i);
        if (table[i] != want) return Format("VwGetRtns(%x) left entry %d wrong", version, i);
    }
    return std::string();
}

}  // namespace dedo::fuzz
