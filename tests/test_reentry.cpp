// Entry points called from inside a routine: while a read or a section of a
// record runs, that record's stream calls and VwFreeProc are refused (they
// answer at once, call nothing and change nothing), and the setters and
// getters act at once on the running call.  Other records are unaffected.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

using namespace dedo;
using test::Api;
using host::Call;
using host::SaveBytes;
using host::Session;

namespace {

// Every routine a read makes: 88, 1, 97, 2, 49, 50, 5 (kind 1, then 2).
const char kDocument[] = "a<begin_tag type=\"MAIL_TO\"/>b<end_tag/>\nc";

// Where a nested call is made: inside the first call of routine, during a
// read or during a section, and the record that VwGetData gives there
// (tagEndPos in kDocument, which a reading may place further on).
struct Scene {
    uint16_t routine;
    bool inSection;
    uint32_t tagEndPos, fieldCounter;  // resumePos is still the chunk's start, 0
};

const Scene kScenes[] = {
    {DEDO_SO_CHUNK_BEGIN, false, 0, 0},  {DEDO_SO_CHAR, false, 0, 0},       {DEDO_SO_FIELD_ID, false, 12, 0},
    {DEDO_SO_FIELD_OPEN, false, 12, 0},  {DEDO_SO_FIELD_BEGIN, false, 12, 0}, {DEDO_SO_FIELD_END, false, 38, 1},
    {DEDO_SO_BREAK, false, 38, 1},       {DEDO_SO_SECTION_BEGIN, true, 0, 0}, {DEDO_SO_SECTION_TYPE, true, 0, 0},
};

// One read (or section) of kDocument in the given reading, with nested run
// inside the first call of the scene's routine.  The kind 2 break answers
// -1, every other 0.
struct Outcome {
    std::vector<Call> calls;
    int16_t result = 0;
    SaveBytes after{};
    std::string fileLog;
    size_t hookAt = 0;  // index in calls of the call the nested one ran in
    uint64_t wrongUserWords = 0;
};

Outcome RunNested(const test::Reading &reading, const Scene &scene,
                  const std::function<void(Session &)> &nested) {
    const std::unique_ptr<Session> session = test::StartSession(reading);
    Session &s = *session;
    s.rec.breakAnswer = [](uint32_t kind, uint64_t) { return kind == DEDO_BREAK_END ? -1 : 0; };
    s.Open();
    if (!scene.inSection) s.Section();
    s.rec.calls.clear();
    s.file.TakeLog();
    Outcome o;
    bool done = false;
    if (nested)
        s.rec.inside = [&](const Call &c) {
            if (done || c.id != scene.routine) return;
            done = true;
            o.hookAt = s.rec.calls.size() - 1;
            nested(s);
        };
    o.result = scene.inSection ? s.Section() : s.Read();
    s.rec.inside = nullptr;
    EXPECT_TRUE(!nested || done) << "routine " << scene.routine << " was never called";
    o.calls = s.rec.calls;
    o.after = s.Save();
    o.fileLog = s.file.TakeLog();
    o.wrongUserWords = s.rec.wrongUserWords;
    // The stream is still there to be closed, and the record to be freed.
    EXPECT_EQ(s.Close(), s.file.handle());
    return o;
}

std::string Where(const Scene &scene) {
    return std::string(scene.inSection ? "section" : "read") + ", inside routine " + std::to_string(scene.routine);
}

}  // namespace

TEST(Reentry, TheRunningRecordsStreamCallsAndFreeAreRefusedAndChangeNothing) {
    // Each refused call and what it answers; "none" for VwFreeProc.
    struct Refused {
        const char *name;
        std::function<std::string(Session &)> call;
        const char *answer;
    };
    uint32_t info[4];
    const Refused refused[] = {
        {"VwStreamOpen",
         [&](Session &s) { return std::to_string(Api().streamOpen(s.file.handle(), 0, 0, info, s.proc)); }, "-1"},
        {"VwStreamSection", [](Session &s) { return std::to_string(Api().streamSection(nullptr, s.proc)); }, "0"},
        {"VwStreamRead", [](Session &s) { return std::to_string(Api().streamRead(nullptr, s.proc)); }, "-1"},
        {"VwStreamSeek", [](Session &s) { return std::to_string(Api().streamSeek(nullptr, s.proc)); }, "-1"},
        {"VwStreamTell", [](Session &s) { return std::to_string(Api().streamTell(nullptr, s.proc)); }, "1"},
        {"VwStreamClose",
         [](Session &s) { return std::string(Api().streamClose(nullptr, s.proc) ? "file" : "null"); }, "null"},
        {"VwFreeProc", [](Session &s) { return Api().freeProc(s.proc), std::string("none"); }, "none"},
    };
    for (const test::Reading &reading : test::Readings(kDocument, true)) {
        SCOPED_TRACE(reading.Describe());
        for (const Scene &scene : kScenes) {
            const Outcome plain = RunNested(reading, scene, nullptr);
            for (const Refused &r : refused) {
                SCOPED_TRACE(testing::Message() << r.name << " from " << Where(scene));
                std::memset(info, 0xA5, sizeof info);
                std::string answer;
                SaveBytes before{}, after{};
                const Outcome o = RunNested(reading, scene, [&](Session &s) {
                    // A restored record cannot clear the mark either.
                    before = s.Save();
                    s.Restore(before);
                    s.rec.recording = false;  // a refused read or section would call routines
                    answer = r.call(s);
                    s.rec.recording = true;
                    after = s.Save();
                });
                EXPECT_EQ(answer, r.answer);
                EXPECT_EQ(after, before) << "the record changed";
                EXPECT_EQ(info[1], 0xA5A5A5A5u) << "StreamInfo written";
                EXPECT_EQ(host::FormatCalls(o.calls), host::FormatCalls(plain.calls));
                EXPECT_EQ(o.result, plain.result);
                EXPECT_EQ(o.after, plain.after);
                EXPECT_EQ(o.fileLog, plain.fileLog);
            }
        }
    }
}

// The calls up to and including the one at index, then those after it that
// keep passes.
std::string CallsWith(const Outcome &o, size_t at, const std::function<bool(const Call &)> &keep) {
    std::vector<Call> out(o.calls.begin(), o.calls.begin() + static_cast<std::ptrdiff_t>(at + 1));
    for (size_t i = at + 1; i < o.calls.size(); i++)
        if (keep(o.calls[i])) out.push_back(o.calls[i]);
    return host::FormatCalls(out);
}

SaveRecord Decode(const SaveBytes &b) {
    SaveRecord r;
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}

TEST(Reentry, TheRecordsSettersAndGettersActAtOnceOnTheRunningCall) {
    for (const test::Reading &reading : test::Readings(kDocument, true)) {
        SCOPED_TRACE(reading.Describe());
        for (const Scene &scene : kScenes) {
            SCOPED_TRACE(Where(scene));
            const Outcome plain = RunNested(reading, scene, nullptr);
            const std::string plainCalls = host::FormatCalls(plain.calls);
            const auto unchanged = [&](const Outcome &o, const char *what) {
                EXPECT_EQ(host::FormatCalls(o.calls), plainCalls) << what;
                EXPECT_EQ(o.result, plain.result) << what;
                EXPECT_EQ(o.after, plain.after) << what;
            };

            // VwGetData: the record as it stands, resumePos still the chunk's start.
            SaveRecord seen{};
            unchanged(RunNested(reading, scene, [&](Session &s) { seen = s.Record(); }), "VwGetData");
            EXPECT_EQ(seen.resumePos, 0u);
            EXPECT_EQ(seen.tagEndPos, scene.tagEndPos == 0 ? 0u : scene.tagEndPos + reading.Start());
            EXPECT_EQ(seen.fieldCounter, scene.fieldCounter);
            EXPECT_EQ(seen.flags, DEDO_FLAG_TEXT_OUTPUT);

            // VwSetData: the rest of the call counts fields from the new counter;
            // the read's end still writes resumePos.
            Outcome o = RunNested(reading, scene, [](Session &s) {
                test::EditRecord(s, [](SaveRecord &r) { r.fieldCounter = 7; });
            });
            const bool endFollows = !scene.inSection && scene.fieldCounter == 0;
            EXPECT_EQ(Decode(o.after).fieldCounter, endFollows ? 8u : 7u);
            EXPECT_EQ(Decode(o.after).resumePos, Decode(plain.after).resumePos);
            EXPECT_EQ(o.result, plain.result);

            // VwSetSoRtn: routine 1 silenced from the next call on.
            o = RunNested(reading, scene, [](Session &s) { Api().setSoRtn(DEDO_SO_CHAR, nullptr, s.proc); });
            const auto noChars = [](const Call &c) { return c.id != DEDO_SO_CHAR; };
            EXPECT_EQ(host::FormatCalls(o.calls), CallsWith(o, o.hookAt, noChars));
            EXPECT_EQ(host::FormatCalls(o.calls), CallsWith(plain, o.hookAt, noChars));
            EXPECT_EQ(o.after, plain.after);

            // VwLocalUp: every routine is the no-op from the next call on, so the
            // final break is not answered and the read answers 0.
            uint32_t place = 0;
            o = RunNested(reading, scene, [&](Session &s) { Api().localUp(5, &place, s.proc); });
            EXPECT_EQ(place, 5u);
            EXPECT_EQ(host::FormatCalls(o.calls), CallsWith(plain, o.hookAt, [](const Call &) { return false; }));
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.after, plain.after);

            // VwSetUser: the next calls carry the new words.
            o = RunNested(reading, scene, [](Session &s) {
                s.rec.userWord2 = 0xC0FFEEu;
                Api().setUser(reinterpret_cast<uintptr_t>(&s.rec), s.rec.userWord2, s.proc);
            });
            unchanged(o, "VwSetUser");
            EXPECT_EQ(o.wrongUserWords, 0u);

            // VwLocalDown and VwGetInfo: nothing but their answers.
            place = 0;
            unchanged(RunNested(reading, scene, [&](Session &) { Api().localDown(6, &place); }), "VwLocalDown");
            EXPECT_EQ(place, 6u);
            uint16_t size = 0;
            uint32_t answered = 0;
            const auto info = [&](Session &) { answered = Api().getInfo(&size, DEDO_INFO_SAVE_SIZE); };
            unchanged(RunNested(reading, scene, info), "VwGetInfo");
            EXPECT_EQ(answered, 1u);
            EXPECT_EQ(size, DEDO_SAVE_RECORD_SIZE);
        }
    }
}

TEST(Reentry, AnotherRecordMayBeReadFromInsideARoutine) {
    const Scene scene = {DEDO_SO_CHAR, false, 0, 0};
    for (const test::Reading &reading : test::Readings(kDocument, true)) {
        SCOPED_TRACE(reading.Describe());
        const Outcome plain = RunNested(reading, scene, nullptr);
        std::string inner;
        std::vector<int16_t> innerResults;
        const Outcome o = RunNested(reading, scene, [&](Session &) {
            Session other(Api(), "x\ny");
            innerResults = other.ReadAll();
            inner = other.rec.Text();
        });
        EXPECT_EQ(inner, "[18][90][88]x[5:1]y[5:2]");
        EXPECT_EQ(innerResults, std::vector<int16_t>{0});
        EXPECT_EQ(host::FormatCalls(o.calls), host::FormatCalls(plain.calls));
        EXPECT_EQ(o.after, plain.after);
    }
}
