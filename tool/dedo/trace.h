// "dedo trace": one line per call, in order.  Entry-point calls enclose
// the calls they make:
//   VwStreamRead(0x0, proc) {
//     88 chunk-begin(0x1, 0x0) = 0
//     file read(&buf, 0x800, &got) = 0, got 0x27
//     97 field-id(0x1366a) = 0
//     ...
//   } = -1
// Routine lines give the routine number, our name for it, the arguments
// before the two user words in hex and the host's answer; a comment after
// "#" says what the call means.
#ifndef DEDO_TOOL_TRACE_H
#define DEDO_TOOL_TRACE_H

#include <cstdio>
#include <string>

#include "drive/call_sink.h"

namespace dedo::tool {

// The call as a trace line without indentation or comment, e.g.
// "49 field-begin(0x290004, 0x0, &0x1366a) = 0".
std::string DescribeCall(const host::Call &c);

class TraceSink : public host::CallSink {
public:
    explicit TraceSink(std::FILE *out);

    void Char(uint32_t ch) override;
    void Break(uint32_t kind, uint32_t zero, int32_t answer) override;
    void FieldId(uint32_t firstId) override;
    void FieldOpen(uint32_t one) override;
    void FieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId) override;
    void FieldEnd(uint32_t mark, uint32_t number) override;
    void ChunkBegin(uint32_t a, uint32_t b) override;
    void SectionBegin(uint32_t a, uint32_t b, uint32_t c) override;
    void SectionType(uint32_t t) override;
    void WrongUserWords(uint16_t id) override;
    void FileOperation(const host::FileOp &op) override;
    void EntryEnter(const std::string &call) override;
    void EntryLeave(const std::string &result) override;

    // A line of its own, outside any entry point ("# ..." comments).
    void Line(const std::string &text);

private:
    void Inner(const std::string &text, const std::string &comment);

    std::FILE *out_;
    std::string pending_;  // an entry call not yet written
    bool inEntry_ = false;
    bool opened_ = false;  // "{" written for the current entry
    bool wrongUserWords_ = false;
    uint64_t chunk_ = 0;
    uint32_t firstId_ = 0;
    bool haveFirstId_ = false;
};

}  // namespace dedo::tool

#endif
