// A document as the host receives it: the text, and the field marks paired
// by their number, with the text between a begin and its end belonging to
// that field.  Marks that do not pair are kept and flagged.  What is kept
// is bounded by the limits, whatever the size of the file.
#ifndef DEDO_HOST_DOCUMENT_H
#define DEDO_HOST_DOCUMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"

namespace dedo::tool {

struct Limits {
    uint64_t maxChars = uint64_t(1) << 24;  // document text; all field text together
    uint64_t maxFields = 65536;             // field marks kept
};

struct Text {
    std::string utf8;
    uint64_t chars = 0;  // characters kept, a break counting as one
    bool cut = false;    // something was dropped at the limit
};

struct Mark {
    enum Kind : uint8_t { kField, kEndWithoutBegin } kind = kField;
    // How a field's begin was closed: by its end, by nothing before the end
    // of the document, or by another begin with the same number.
    enum Close : uint8_t { kPaired, kNoEnd, kBegunAgain } close = kPaired;
    bool firstIdSeen = false;  // routine 97 came before the begin
    bool cut = false;
    uint32_t number = 0;
    uint32_t firstId = 0;
    uint32_t secondId = 0;
    const char *keyword = nullptr;  // null when the identifiers name no row
    std::string text;               // UTF-8; a break is "\n"
};

class DocumentBuilder : public CallSink {
public:
    enum Keep { kFullText = 1, kBodyText = 2, kFields = 4 };
    DocumentBuilder(const Limits &limits, unsigned keep);

    void Char(uint32_t ch) override;
    void Break(uint32_t kind, uint32_t zero, int32_t answer) override;
    void FieldId(uint32_t firstId) override;
    void FieldOpen(uint32_t) override {}
    void FieldBegin(uint32_t mark, uint32_t number, const uint32_t *secondId) override;
    void FieldEnd(uint32_t mark, uint32_t number) override;
    void WrongUserWords(uint16_t) override { wrongUserWords++; }

    // Closes the fields still open (begun without an end).
    void Finish();

    std::vector<Mark> marks;  // fields and unpaired ends, in document order
    uint64_t marksDropped = 0;
    Text full;  // every character and break
    Text body;  // the characters and breaks outside every field

    uint64_t characters = 0;  // routine 1 calls
    uint64_t breaks = 0;      // line breaks (kind 1)
    uint64_t replaced = 0;    // characters written as U+FFFD
    uint64_t fieldBegins = 0;
    uint64_t endsWithoutBegin = 0, beginsWithoutEnd = 0, begunAgain = 0;
    uint64_t wrongUserWords = 0;
    bool fieldTextCut = false;

private:
    struct Open {
        uint32_t number;
        int64_t index;  // into marks, or -1 when the field was not kept
    };
    void Emit(uint32_t cp);
    void FlushSurrogate();
    bool KeepsMark();
    void Append(Text &t, uint32_t cp);

    Limits limits_;
    unsigned keep_;
    std::vector<Open> open_;
    uint64_t fieldChars_ = 0;
    uint32_t pendingHigh_ = 0;  // a high surrogate waiting for its low half
    uint32_t pendingFirstId_ = 0;
    bool havePendingFirstId_ = false;
};

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(std::string &s, uint32_t cp);

}  // namespace dedo::tool

#endif
