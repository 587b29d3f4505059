// A recording host: output routines that log every call the filter makes,
// with its arguments, and answer breaks by a policy of the test's choosing.
// The log renders as a compact line of text so that tests read as vectors:
//   [88][97:1366a][2][49:0,1366a]Bob[50:0][5:2]
// Plain printable ASCII stands for routine 1 with that character; other
// characters are \u{hex}; every other call is [number:arguments] with the
// fixed arguments left out when they have their fixed values.
#ifndef DEDO_HOST_TESTING_RECORDER_H
#define DEDO_HOST_TESTING_RECORDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dedofields.h"
#include "drive/call_sink.h"
#include "library/filter_api.h"

namespace dedo::host {

std::string FormatCall(const Call &c);       // "[5:1]", "A", "\u{e9}"
std::string FormatCalls(const std::vector<Call> &calls);

// Its routines hand each call to it as a CallSink (a CallCapture), after
// they answer a break by breakAnswer.
class Recorder : public CallCapture {
public:
    // The answer to a break: given the break kind and the number of breaks
    // answered so far.  The default lets every scan go on and answers 0.
    std::function<int32_t(uint32_t kind, uint64_t index)> breakAnswer;

    // Run inside every routine call, after it is recorded and before it
    // answers: for hosts that call the filter back from a routine.
    std::function<void(const Call &call)> inside;

    std::vector<Call> calls;
    uint64_t breaks = 0;
    bool recording = true;
    // Calls that arrived with the wrong user words; must stay 0.
    uint64_t wrongUserWords = 0;

    // VwLocalUp, one VwSetSoRtn per routine the filter calls (and a catch-all
    // for every other number), VwSetUser with this recorder.
    void Install(const FilterApi &api, ProcRecord *proc);

    std::string Text() const { return FormatCalls(calls); }
    std::string TakeText();

    // Calls, process-wide, of routine numbers the filter must never call.
    static uint64_t UnexpectedCalls();

    // The second user word that Install passes to VwSetUser and that every
    // call must carry back (the first is the recorder's address).
    uintptr_t userWord2 = kUserWord2;

    void Capture(const Call &call) override;
    void WrongUserWords(uint16_t) override { wrongUserWords++; }

private:
    struct Routines;
    int32_t AnswerBreak(uint32_t kind, uint32_t) {
        const int32_t answer = breakAnswer ? breakAnswer(kind, breaks) : 0;
        breaks++;
        return answer;
    }
};

}  // namespace dedo::host

#endif
