// dedo verify: each chunk read and captured call by call, then read again
// from its saved record in the same and in a fresh instance, and compared.
#include "verify.h"

#include <vector>

#include "drive/call_sink.h"
#include "drive/driver.h"
#include "trace.h"

using dedo::host::CallSink;
using dedo::host::ChunkPolicy;
using dedo::host::Driver;
using dedo::host::FileObject;
using dedo::host::SaveBytes;

namespace dedo::tool {

namespace {

// Calls kept one by one per chunk; past that, a chunk's calls are compared
// by a running hash, so that memory stays bounded on chunks of any length.
constexpr size_t kKeptCalls = 1 << 16;

class CallLog : public host::CallCapture {
public:
    // Record, or compare against a recorded chunk when expected is given.
    explicit CallLog(const CallLog *expected = nullptr) : expected_(expected) {}

    void Capture(const host::Call &c) override { Add(c); }

    // Compare mode: the first difference, or empty.  Call after the read.
    std::string Difference() const {
        if (!difference_.empty()) return difference_;
        if (count_ < expected_->count_) {
            const std::string want = count_ < kKeptCalls ? DescribeCall(expected_->calls_[count_]) : "more calls";
            return "call " + std::to_string(count_ + 1) + ": expected " + want + ", got the end of the chunk";
        }
        if (count_ > kKeptCalls && hash_ != expected_->hash_)
            return "calls after call " + std::to_string(kKeptCalls) + " differ";
        return std::string();
    }

    void Clear() {
        calls_.clear();
        count_ = 0;
        hash_ = kHashStart;
        difference_.clear();
    }

private:
    static constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;

    void Add(const host::Call &c) {
        const uint64_t i = count_++;
        if (expected_ == nullptr) {
            if (i < kKeptCalls)
                calls_.push_back(c);
            else
                Hash(c);
            return;
        }
        if (!difference_.empty()) return;
        if (i >= expected_->count_) {
            difference_ = "call " + std::to_string(i + 1) + ": expected the end of the chunk, got " + DescribeCall(c);
        } else if (i < kKeptCalls) {
            if (c != expected_->calls_[i])
                difference_ = "call " + std::to_string(i + 1) + ": expected " + DescribeCall(expected_->calls_[i]) +
                              ", got " + DescribeCall(c);
        } else {
            Hash(c);
        }
    }

    void Hash(const host::Call &c) {
        const uint32_t words[6] = {c.id, c.args[0], c.args[1], c.args[2], c.secondId, uint32_t(c.answer)};
        for (uint32_t w : words) {
            hash_ ^= w;
            hash_ *= 0x100000001B3ull;
        }
    }

    const CallLog *expected_;
    std::vector<host::Call> calls_;
    uint64_t count_ = 0;
    uint64_t hash_ = kHashStart;
    std::string difference_;
};

class Discard : public CallSink {
public:
    void Char(uint32_t) override {}
    void Break(uint32_t, uint32_t, int32_t) override {}
    void FieldId(uint32_t) override {}
    void FieldOpen(uint32_t) override {}
    void FieldBegin(uint32_t, uint32_t, const uint32_t *) override {}
    void FieldEnd(uint32_t, uint32_t) override {}
};

}  // namespace

// Reads the chunk that starts at `from` in driver d again and compares it
// with what the first reading gave.  Answers the difference, or empty.
static std::string Replay(Driver &d, const SaveBytes &from, const ChunkPolicy &policy, const CallLog &expected,
                          int16_t expectedResult, const SaveBytes &expectedAfter) {
    CallLog compare(&expected);
    CallSink *was = d.sink;
    d.sink = &compare;
    d.Restore(from);
    d.policy = policy;
    const int16_t result = d.Read();
    d.sink = was;
    std::string diff = compare.Difference();
    if (diff.empty() && result != expectedResult)
        diff = "read answered " + std::to_string(result) + ", expected " + std::to_string(expectedResult);
    if (diff.empty()) {
        const SaveBytes after = d.Save();
        if (after != expectedAfter)
            diff = "position record after the chunk is " + host::DescribeSave(after) + ", expected " +
                   host::DescribeSave(expectedAfter);
    }
    return diff;
}

bool VerifyDocument(const host::FilterApi &api, const std::shared_ptr<host::ByteSource> &file,
                    const ChunkPolicy &policy, VerifyOutcome &out, std::string &error) {
    out = VerifyOutcome();
    Discard discard;
    FileObject mainFile(file);
    Driver main(api, mainFile, discard, policy);
    if (!main.Begin(error)) return false;

    CallLog chunk;
    const uint64_t limit = file->size() + 16;
    for (;;) {
        // The first reading of the chunk.
        const SaveBytes before = main.Save();
        const ChunkPolicy policyBefore = main.policy;
        chunk.Clear();
        main.sink = &chunk;
        const int16_t result = main.Read();
        main.sink = &discard;
        const SaveBytes after = main.Save();
        const ChunkPolicy policyAfter = main.policy;
        out.chunks++;

        // Again in the same instance, then in a fresh one on its own HostFile.
        std::string diff = Replay(main, before, policyBefore, chunk, result, after);
        std::string where = "the same instance";
        if (diff.empty()) {
            FileObject freshFile(file);
            Driver fresh(api, freshFile, discard, policy);
            if (!fresh.Begin(error)) return false;
            diff = Replay(fresh, before, policyBefore, chunk, result, after);
            where = "a fresh instance";
        }
        if (!diff.empty()) {
            out.same = false;
            out.difference = "chunk " + std::to_string(out.chunks) + " restored into " + where + ", " + diff;
            return true;
        }

        // Go on from where the first reading ended.
        main.Restore(after);
        main.policy = policyAfter;
        if (result != DEDO_CHUNK_DONE) return true;
        if (out.chunks > limit) {
            error = "the filter made no progress (" + std::to_string(out.chunks) + " reads for " +
                    std::to_string(file->size()) + " bytes)";
            return false;
        }
    }
}

}  // namespace dedo::tool
