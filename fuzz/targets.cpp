// The fuzz targets' input readers and property checks: document, chunks
// and session, as the entry points, the seed maker and the replay share them.
#include "targets.h"

#include <algorithm>
#include <cstring>

namespace dedo::fuzz {

using host::Call;
using host::SaveBytes;

namespace {

// Documents longer than this are cut: the properties do not depend on
// length, and the checks stay quick.
constexpr size_t kMaxDocument = 1u << 20;

// Input bytes, read front to back; past the end every value is 0.
struct Input {
    const uint8_t *p;
    size_t n;
    size_t at = 0;

    bool done() const { return at >= n; }
    uint8_t U8() { return at < n ? p[at++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return v;
    }
    std::string Bytes(size_t k) {
        k = std::min(k, n - std::min(at, n));
        std::string s(reinterpret_cast<const char *>(p) + at, k);
        at += k;
        return s;
    }
    std::string Document() { return Bytes(std::min<size_t>(U32(), kMaxDocument)); }
};

void PutU32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string WithLength(const std::string &document) {
    std::string s;
    PutU32(s, static_cast<uint32_t>(document.size()));
    return s + document;
}

// A read size from one byte: 1 to 255, or 0 for a whole 2048-byte read.
uint32_t ReadSize(uint8_t b) { return b == 0 ? 2048u : b; }

// Break answers that end a chunk (1, in the low 16 bits) or let the scan
// go on: never -1 or -4, which would stop the document.
constexpr int32_t kGoOnOrEnd[8] = {0, 1, 2, 0x10001, 0x20000, 1, 0x7FFF, -2};

// Any answer, weighted towards the ones that steer the scan.
constexpr int32_t kAnyAnswers[12] = {0, 1, -1, -4, 2, 0x10001, 0xFFFF, 0xFFFC, 0x20000, 1, 0, 7};

int32_t AnyAnswer(Input &in) {
    const uint8_t b = in.U8();
    return b < 0xF0 ? kAnyAnswers[b % 12] : static_cast<int32_t>(in.U32());
}

}  // namespace

// ---- Chunking ----------------------------------------------------------------

std::string CheckChunking(const host::FilterApi &api, const std::string &document, const ChunkPlan &plan) {
    CheckedSession one(api, document);
    one.Open();
    one.Section();
    if (plan.hasInitial) one.SetData(plan.initial);
    const Chunk whole = one.Read();
    if (!one.ok()) return "one-chunk read: " + one.failure();
    if (whole.result == DEDO_CHUNK_DONE) return "a read whose breaks all answered 0 answered 1";

    CheckedSession many(api, document);
    many.Open();
    many.Section();
    if (plan.hasInitial) many.SetData(plan.initial);
    many.s.file.readSizes = plan.readSizes;
    size_t next = 0;
    many.s.rec.breakAnswer = [&](uint32_t kind, uint64_t) -> int32_t {
        if (kind != DEDO_BREAK_LINE || plan.answers.empty()) return 0;
        return plan.answers[next++ % plan.answers.size()];
    };
    const std::vector<Chunk> chunks = many.ReadToEnd(document.size() + 16);
    if (!many.ok()) return "chunked reads: " + many.failure();

    std::vector<Call> one_calls;
    for (const Call &c : whole.calls)
        if (c.id != DEDO_SO_CHUNK_BEGIN) one_calls.push_back(c);
    const std::string diff = CompareCalls(one_calls, WithoutChunkStarts(chunks), false);
    if (!diff.empty()) return "the chunks together differ from one read: " + diff;
    if (ToBytes(whole.after) != ToBytes(chunks.back().after)) return "the chunks end with another record than one read";

    const auto repeat = [&](CheckedSession &again, const Chunk &c, size_t i, const char *where) -> std::string {
        again.SetData(ToBytes(c.before));
        const std::vector<int32_t> given = BreakAnswers(c.calls);
        again.answers.assign(given.begin(), given.end());
        again.UseAnswerQueue();
        const Chunk r = again.Read();
        if (!again.ok()) return std::string(where) + ": " + again.failure();
        std::string d = CompareCalls(c.calls, r.calls, true);
        if (!d.empty()) return std::string(where) + ", chunk " + std::to_string(i) + " repeats other calls: " + d;
        if (r.result != c.result || ToBytes(r.after) != ToBytes(c.after))
            return std::string(where) + ", chunk " + std::to_string(i) + " repeats with another answer or record";
        return std::string();
    };
    if (plan.restoreFresh) {
        for (size_t i = 0; i < chunks.size(); i++) {
            CheckedSession fresh(api, document);
            fresh.Open();
            fresh.Section();
            fresh.s.file.readSizes = plan.readSizes;
            const std::string f = repeat(fresh, chunks[i], i, "restored in a fresh instance");
            if (!f.empty()) return f;
        }
    }
    if (plan.restoreSame) {
        for (size_t i = chunks.size(); i-- > 0;) {
            const std::string f = repeat(many, chunks[i], i, "restored in the same instance");
            if (!f.empty()) return f;
        }
    }
    return std::string();
}

std::vector<ChunkPlan> DocumentPlans() {
    std::vector<ChunkPlan> plans(4);
    plans[0].answers = {1};
    plans[0].restoreFresh = true;
    plans[1].readSizes = {1};
    plans[1].answers = {0, 1, 2};
    plans[1].restoreSame = true;
    plans[2].readSizes = {7, 2048, 3, 1};
    plans[2].answers = {0x10001, 0, 0x20000};
    plans[3].readSizes = {5};
    plans[3].answers = {1};
    plans[3].hasInitial = true;  // text output off: only closing p tags break
    plans[3].restoreSame = true;
    return plans;
}

// ---- document ----------------------------------------------------------------

static std::string CheckDocument(const host::FilterApi &api, const uint8_t *data, size_t size) {
    const std::string document(reinterpret_cast<const char *>(data), std::min(size, kMaxDocument));
    const std::vector<ChunkPlan> plans = DocumentPlans();
    for (size_t i = 0; i < plans.size(); i++) {
        const std::string f = CheckChunking(api, document, plans[i]);
        if (!f.empty()) return "plan " + std::to_string(i) + ": " + f;
    }
    return std::string();
}

static std::vector<std::string> SeedDocument(const std::string &document) { return {document}; }

// ---- chunks ------------------------------------------------------------------

namespace {
enum : uint8_t { kPlanFresh = 1, kPlanSame = 2, kPlanInitial = 4 };
}

static std::string CheckChunks(const host::FilterApi &api, const uint8_t *data, size_t size) {
    Input in{data, size};
    const std::string document = in.Document();
    ChunkPlan plan;
    const uint8_t flags = in.U8();
    for (int n = in.U8() % 8; n > 0; n--) plan.readSizes.push_back(ReadSize(in.U8()));
    for (int n = in.U8() % 16; n > 0; n--) plan.answers.push_back(kGoOnOrEnd[in.U8() % 8]);
    plan.restoreFresh = (flags & kPlanFresh) != 0;
    plan.restoreSame = (flags & kPlanSame) != 0;
    if (flags & kPlanInitial) {
        plan.hasInitial = true;
        const std::string b = in.Bytes(16);
        std::memcpy(plan.initial.data(), b.data(), b.size());
    }
    return CheckChunking(api, document, plan);
}

static std::vector<std::string> SeedChunks(const std::string &document) {
    std::string byLine = WithLength(document);
    byLine += std::string{char(kPlanFresh | kPlanSame), 1, 1, 1, 1};  // 1-byte reads, every break ends
    std::string mixed = WithLength(document);
    mixed += std::string{0, 3, 0, 9, 2, 3, 0, 1, 3};  // sizes 2048, 9, 2; answers 0, 1, 0x10001
    return {byLine, mixed};
}

// ---- session -----------------------------------------------------------------

namespace {

enum Op : uint8_t {
    kRead,
    kReadToEnd,
    kReadSizes,    // n (0..7), then n sizes
    kFailRead,     // k: the k-th read from now fails
    kFailSeek,     // k
    kFailTell,     // k
    kAnswers,      // n (0..7), then n answers
    kDefaultAnswer,
    kSave,         // slot
    kRestore,      // slot
    kSetData,      // 16 bytes
    kTell,
    kSeek,
    kSection,
    kInfo,         // 32-bit request
    kEntryTable,   // 32-bit version
    kSilence,      // a routine number
    kReinstall,
    kClose,
    kOpen,
    kRepeat,       // reads (1..4), n sizes (0..3), sizes
    kLocalDown,    // 32-bit word
    kOpCount
};

// Routine numbers worth silencing; high bits come from the input.
constexpr uint16_t kRoutineIds[15] = {1, 2, 5, 18, 49, 50, 88, 90, 97, 121, 4, 119, 120, 0, 122};

constexpr size_t kMaxOps = 1000;
constexpr size_t kReadBudget = 4000;

}  // namespace

static std::string CheckSession(const host::FilterApi &api, const uint8_t *data, size_t size) {
    Input in{data, size};
    CheckedSession c(api, in.Document());
    const size_t docSize = c.document().size();
    c.Open();
    c.Section();
    SaveBytes slots[4];
    for (SaveBytes &b : slots) b = c.s.Save();
    size_t reads = 0;
    for (size_t ops = 0; ops < kMaxOps && !in.done() && c.ok() && reads < kReadBudget; ops++) {
        switch (static_cast<Op>(in.U8() % kOpCount)) {
        case kRead:
            c.Read();
            reads++;
            break;
        case kReadToEnd:
            reads += c.ReadToEnd(docSize + 16, false).size();
            break;
        case kReadSizes:
            c.s.file.readSizes.clear();
            for (int n = in.U8() % 8; n > 0; n--) c.s.file.readSizes.push_back(ReadSize(in.U8()));
            break;
        case kFailRead: c.s.file.failReads.insert(c.s.file.reads + in.U8() % 16); break;
        case kFailSeek: c.s.file.failSeeks.insert(c.s.file.seeks + in.U8() % 16); break;
        case kFailTell: c.s.file.failTells.insert(c.s.file.tells + in.U8() % 16); break;
        case kAnswers:
            for (int n = in.U8() % 8; n > 0; n--) c.answers.push_back(AnyAnswer(in));
            break;
        case kDefaultAnswer: c.defaultAnswer = AnyAnswer(in); break;
        case kSave: slots[in.U8() % 4] = c.s.Save(); break;
        case kRestore: c.SetData(slots[in.U8() % 4]); break;
        case kSetData: {
            SaveBytes b{};
            const std::string raw = in.Bytes(16);
            std::memcpy(b.data(), raw.data(), raw.size());
            c.SetData(b);
            break;
        }
        case kTell: c.Tell(); break;
        case kSeek: c.Seek(); break;
        case kSection: c.Section(); break;
        case kInfo: {
            const std::string f = CheckInfo(api, in.U32());
            if (!f.empty()) c.Fail(f);
            break;
        }
        case kEntryTable: {
            const std::string f = CheckEntryTable(api, in.U32());
            if (!f.empty()) c.Fail(f);
            break;
        }
        case kSilence: {
            const uint8_t b = in.U8();
            const uint32_t id = b < 0xC0 ? kRoutineIds[b % 15] | (static_cast<uint32_t>(in.U8()) << 16) : in.U32();
            c.Silence(id);
            break;
        }
        case kReinstall: c.Reinstall(); break;
        case kClose: c.Close(); break;
        case kOpen:
            if (!c.streamOpen()) c.Open();
            break;
        case kRepeat: {
            const size_t n = 1 + in.U8() % 4;
            std::vector<uint32_t> sizes;
            for (int k = in.U8() % 4; k > 0; k--) sizes.push_back(ReadSize(in.U8()));
            c.CheckRepeat(n, sizes);
            reads += 3 * n;
            break;
        }
        case kLocalDown: {
            const uint32_t word = in.U32();
            uint32_t place = ~word;
            api.localDown(word, &place);
            if (place != word) c.Fail("VwLocalDown did not store its word");
            break;
        }
        case kOpCount: break;
        }
    }
    if (c.streamOpen()) c.Close();
    return c.failure();
}

static std::vector<std::string> SeedSession(const std::string &document) {
    const auto op = [](Op o) { return static_cast<char>(o); };
    std::string s = WithLength(document);
    s += std::string{op(kRead), op(kSave), 0, op(kRead), op(kRead), op(kRestore), 0, op(kRead)};
    s += std::string{op(kRepeat), 2, 1, 3, op(kTell), op(kSeek), op(kInfo), 8, 0, 0, 0, op(kEntryTable), 18, 0, 0, 0};
    s += std::string{op(kFailRead), 1, op(kReadToEnd), op(kClose), op(kRead), op(kTell), op(kSeek), op(kClose)};
    s += std::string{op(kOpen), op(kAnswers), 3, 1, 1, 1, op(kReadSizes), 1, 5, op(kReadToEnd)};
    std::string faults = WithLength(document);
    faults += std::string{op(kReadSizes), 2, 3, 17, op(kFailSeek), 2, op(kFailTell), 1, op(kRead), op(kFailRead), 0,
               op(kRead), op(kRepeat), 1, 0, op(kSilence), 1, 0, op(kRead), op(kReinstall), op(kReadToEnd)};
    return {s, faults};
}

// ---- The list ----------------------------------------------------------------

const Target kTargets[3] = {
    {"document", CheckDocument, SeedDocument},
    {"chunks", CheckChunks, SeedChunks},
    {"session", CheckSession, SeedSession},
};

const Target *FindTarget(const std::string &name) {
    for (const Target &t : kTargets)
        if (name == t.name) return &t;
    return nullptr;
}

}  // namespace dedo::fuzz
