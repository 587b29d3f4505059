/*
 * Keeps the calls a filter makes to its routines and turns them into compact text that can be
 * compared. Install fills the filter's routine table and hands over the recorder's address as the
 * first user word. Each static routine turns that word back into the recorder and passes its
 * arguments to Record, which checks the second user word, answers breaks, stores the call and runs
 * the inside hook. FormatCall then writes one stored call as text, and FormatCalls joins them in
 * order.
 */
#include "recorder.h"

#include <atomic>
#include <cstdio>
#include <utility>

namespace dedo::host {

// The answer counts as well, so two breaks with equal arguments but different answers are unequal.
bool operator==(const Call &a, const Call &b) {
    return a.id == b.id && a.args[0] == b.args[0] && a.args[1] == b.args[1] && a.args[2] == b.args[2] &&
           a.secondId == b.secondId && a.answer == b.answer;
}

static std::string Hex(uint32_t v) {
    // Room to spare: a 32-bit value needs at most 8 hex digits and the ending zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string FormatCall(const Call &c) {
    const uint32_t *a = c.args;
    switch (c.id) {
    case DEDO_SO_CHAR:
        if (a[0] >= 0x20 && a[0] < 0x7F && a[0] != '[' && a[0] != '\\') return std::string(1, char(a[0]));
        return "\\u{" + Hex(a[0]) + "}";
    // Usual arguments are left out here and below, so that only unusual ones stand out: 1 gives
    // [2], while 3 gives [2:3].
    case DEDO_SO_FIELD_OPEN: return a[0] == 1 ? "[2]" : "[2:" + Hex(a[0]) + "]";
    case DEDO_SO_BREAK: return "[5:" + Hex(a[0]) + (a[1] ? "," + Hex(a[1]) : "") + "]";
    case DEDO_SO_SECTION_BEGIN:
        return (a[0] | a[1] | a[2]) ? "[18:" + Hex(a[0]) + "," + Hex(a[1]) + "," + Hex(a[2]) + "]" : "[18]";
    case DEDO_SO_FIELD_BEGIN:
        // The mark is shown only when it is not DEDO_FIELD_MARK. With the usual mark, counter 3
        // and second id 10 give [49:3,a].
        return "[49:" + (a[0] == DEDO_FIELD_MARK ? "" : Hex(a[0]) + ",") + Hex(a[1]) + "," + Hex(c.secondId) + "]";
    case DEDO_SO_FIELD_END: return "[50:" + (a[0] == DEDO_FIELD_MARK ? "" : Hex(a[0]) + ",") + Hex(a[1]) + "]";
    case DEDO_SO_CHUNK_BEGIN: return (a[0] == 1 && a[1] == 0) ? "[88]" : "[88:" + Hex(a[0]) + "," + Hex(a[1]) + "]";
    case DEDO_SO_SECTION_TYPE: return a[0] == DEDO_SECTION_TYPE ? "[90]" : "[90:" + Hex(a[0]) + "]";
    case DEDO_SO_FIELD_ID: return "[97:" + Hex(a[0]) + "]";
    // The number is decimal here, like the numbers in the other tokens; only arguments are hex.
    default: return "[?" + std::to_string(c.id) + "]";
    }
}

std::string FormatCalls(const std::vector<Call> &calls) {
    std::string s;
    for (const Call &c : calls) s += FormatCall(c);
    return s;
}

std::string Recorder::TakeText() {
    std::string s = Text();
    // Only the calls are dropped; breaks and wrongUserWords keep counting.
    calls.clear();
    return s;
}

int32_t Recorder::Record(uint16_t id, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t second, uintptr_t u2) {
    // A wrong second user word is counted, but the call is still handled and recorded.
    if (u2 != userWord2) wrongUserWords++;
    int32_t answer = 0;
    if (id == DEDO_SO_BREAK) {
        // The callback gets the break's kind and its index from 0. Without a callback the answer
        // is 0, and the break is counted all the same.
        if (breakAnswer) answer = breakAnswer(a0, breaks);
        breaks++;
    }
    const Call call{id, {a0, a1, a2}, second, answer};
    // Stored before the hook runs, so a hook that looks at calls finds this one last. The hook
    // runs even when recording is off.
    if (recording) calls.push_back(call);
    if (inside) inside(call);
    return answer;
}

static Recorder *Self(uintptr_t u1) { return reinterpret_cast<Recorder *>(u1); }

static int32_t DEDO_CALL OnChar(uint32_t ch, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_CHAR, ch, 0, 0, 0, u2);
}
static int32_t DEDO_CALL OnFieldOpen(uint32_t one, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_FIELD_OPEN, one, 0, 0, 0, u2);
}
static int32_t DEDO_CALL OnBreak(uint32_t kind, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_BREAK, kind, zero, 0, 0, u2);
}
static int32_t DEDO_CALL OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_SECTION_BEGIN, a, b, c, 0, u2);
}
static int32_t DEDO_CALL OnFieldBegin(uint32_t mark, uint32_t counter, const uint32_t *second, uintptr_t u1,
                                      uintptr_t u2) {
    // A null pointer is not followed but recorded as 0xDEADDEAD, which shows up as deaddead in the
    // text.
    return Self(u1)->Record(DEDO_SO_FIELD_BEGIN, mark, counter, 0, second ? *second : 0xDEADDEADu, u2);
}
static int32_t DEDO_CALL OnFieldEnd(uint32_t mark, uint32_t before, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_FIELD_END, mark, before, 0, 0, u2);
}
static int32_t DEDO_CALL OnChunkBegin(uint32_t one, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_CHUNK_BEGIN, one, zero, 0, 0, u2);
}
static int32_t DEDO_CALL OnSectionType(uint32_t type, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_SECTION_TYPE, type, 0, 0, 0, u2);
}
static int32_t DEDO_CALL OnFieldId(uint32_t first, uintptr_t u1, uintptr_t u2) {
    return Self(u1)->Record(DEDO_SO_FIELD_ID, first, 0, 0, 0, u2);
}

// Every routine number the filter must never call gets one of these; it
// cannot know its arguments, so it counts the call process-wide.
static std::atomic<uint64_t> g_unexpected{0};
static int32_t DEDO_CALL OnUnexpected(void) {
    g_unexpected++;
    return 0;
}

// The total covers all recorders in the process and is not reset here, so a caller interested in
// one run has to compare before and after.
uint64_t Recorder::UnexpectedCalls() { return g_unexpected.load(); }

void Recorder::Install(const FilterApi &api, ProcRecord *proc) {
    uint32_t place = 0;
    api.localUp(0, &place, proc);
    // Every number gets the catch-all first and the known ones are replaced below; the other order
    // would wipe out the real routines.
    for (uint32_t id = 1; id <= DEDO_SO_MAX; id++) api.setSoRtn(id, OnUnexpected, proc);
    api.setSoRtn(DEDO_SO_CHAR, dedo_char_routine(OnChar), proc);
    api.setSoRtn(DEDO_SO_FIELD_OPEN, dedo_field_open_routine(OnFieldOpen), proc);
    api.setSoRtn(DEDO_SO_BREAK, dedo_break_routine(OnBreak), proc);
    api.setSoRtn(DEDO_SO_SECTION_BEGIN, dedo_section_begin_routine(OnSectionBegin), proc);
    api.setSoRtn(DEDO_SO_FIELD_BEGIN, dedo_field_begin_routine(OnFieldBegin), proc);
    api.setSoRtn(DEDO_SO_FIELD_END, dedo_field_end_routine(OnFieldEnd), proc);
    api.setSoRtn(DEDO_SO_CHUNK_BEGIN, dedo_chunk_begin_routine(OnChunkBegin), proc);
    api.setSoRtn(DEDO_SO_SECTION_TYPE, dedo_section_type_routine(OnSectionType), proc);
    api.setSoRtn(DEDO_SO_FIELD_ID, dedo_field_id_routine(OnFieldId), proc);
    // The filter keeps a bare address, so the recorder must stay alive and in place while calls
    // can arrive. userWord2 is passed as it is now; changing it later makes each call count as
    // wrong.
    api.setUser(reinterpret_cast<uintptr_t>(this), userWord2, proc);
}

}  // namespace dedo::host
