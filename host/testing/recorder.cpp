// The recorder: its routines made from the table, the calls it keeps, and
// their compact text.
#include "testing/recorder.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "library/routines.h"

namespace dedo::host {

static std::string Hex(uint32_t v) {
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
    case DEDO_SO_FIELD_OPEN: return a[0] == 1 ? "[2]" : "[2:" + Hex(a[0]) + "]";
    case DEDO_SO_BREAK: return "[5:" + Hex(a[0]) + (a[1] ? "," + Hex(a[1]) : "") + "]";
    case DEDO_SO_SECTION_BEGIN:
        return (a[0] | a[1] | a[2]) ? "[18:" + Hex(a[0]) + "," + Hex(a[1]) + "," + Hex(a[2]) + "]" : "[18]";
    case DEDO_SO_FIELD_BEGIN:
        return "[49:" + (a[0] == DEDO_FIELD_MARK ? "" : Hex(a[0]) + ",") + Hex(a[1]) + "," + Hex(c.secondId) + "]";
    case DEDO_SO_FIELD_END: return "[50:" + (a[0] == DEDO_FIELD_MARK ? "" : Hex(a[0]) + ",") + Hex(a[1]) + "]";
    case DEDO_SO_CHUNK_BEGIN: return (a[0] == 1 && a[1] == 0) ? "[88]" : "[88:" + Hex(a[0]) + "," + Hex(a[1]) + "]";
    case DEDO_SO_SECTION_TYPE: return a[0] == DEDO_SECTION_TYPE ? "[90]" : "[90:" + Hex(a[0]) + "]";
    case DEDO_SO_FIELD_ID: return "[97:" + Hex(a[0]) + "]";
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
    calls.clear();
    return s;
}

void Recorder::Capture(const Call &call) {
    if (recording) calls.push_back(call);
    if (inside) inside(call);
}

// Each routine checks the user words, answers a break, and hands the call
// to the recorder's capture.
struct Recorder::Routines {
    template <uint16_t Id, typename... A>
    static int32_t Routine(uintptr_t u1, uintptr_t u2, A... a) {
        Recorder *r = reinterpret_cast<Recorder *>(u1);
        if (u2 != r->userWord2) r->WrongUserWords(Id);
        if constexpr (Id == DEDO_SO_BREAK) {
            const int32_t answer = r->AnswerBreak(a...);
            Deliver(*r, RoutineTag<Id>(), a..., answer);
            return answer;
        } else {
            Deliver(*r, RoutineTag<Id>(), a...);
            return 0;
        }
    }
};

// Every routine number the filter must never call gets one of these; it
// cannot know its arguments, so it counts the call process-wide.
static std::atomic<uint64_t> g_unexpected{0};
static int32_t DEDO_CALL OnUnexpected(void) {
    g_unexpected++;
    return 0;
}

uint64_t Recorder::UnexpectedCalls() { return g_unexpected.load(); }

void Recorder::Install(const FilterApi &api, ProcRecord *proc) {
    uint32_t place = 0;
    api.localUp(0, &place, proc);
    for (uint32_t id = 1; id <= DEDO_SO_MAX; id++) api.setSoRtn(id, OnUnexpected, proc);
    for (const InstalledRoutine &r : RoutineSetOf<Routines>()) api.setSoRtn(r.number, r.routine, proc);
    api.setUser(reinterpret_cast<uintptr_t>(this), userWord2, proc);
}

}  // namespace dedo::host
