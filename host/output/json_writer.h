// JSON for records: a RecordVisitor that writes compact JSON to a byte
// sink, with its escaper (EscapeSlice, for pieces a writer keeps escaped)
// and its number writer, and the field members it writes from bytes made
// once; and the unescaping of what it wrote.
#ifndef DEDO_HOST_OUTPUT_JSON_WRITER_H
#define DEDO_HOST_OUTPUT_JSON_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/sinks.h"
#include "record/record.h"

namespace dedo::host {

class JsonWriter final : public RecordVisitor {
public:
    // terminal: also escape DEL and the C1 controls (U+0080 to U+009F),
    // which a terminal may take as commands; the JSON means the same.
    explicit JsonWriter(ByteSink &out, bool terminal = false, size_t bufferBytes = size_t(64) << 10);
    ~JsonWriter() override;

    // Small and called per member: defined here, so that a caller that
    // knows it has a JsonWriter (VisitRecordTailWith) has them inline.
    void BeginObject() override { Open('{'); }
    void EndObject() override { Close('}'); }
    void BeginArray() override { Open('['); }
    void EndArray() override { Close(']'); }
    // The record's keys are its own names, plain ASCII: written as they stand.
    void Key(std::string_view name) override {
        Value();
        if (name.size() <= 60 && capacity_ - used_ >= 64) {
            char *to = buf_.get() + used_;
            to[0] = '"';
            CopyShort(to + 1, name.data(), name.size());
            to[name.size() + 1] = '"';
            to[name.size() + 2] = ':';
            used_ += name.size() + 3;
        } else {
            Raw("\"", 1);
            Raw(name.data(), name.size());
            Raw("\":", 2);
        }
        afterKey_ = true;
    }
    void Null() override {
        Value();
        Raw("null", 4);
    }
    void Bool(bool value) override {
        Value();
        if (value)
            Raw("true", 4);
        else
            Raw("false", 5);
    }
    void Uint(uint64_t value) override {
        Value();
        if (capacity_ - used_ < 20) Flush();
        used_ = size_t(Digits(buf_.get() + used_, value) - buf_.get());
    }
    void Int(int64_t value) override {
        Value();
        if (capacity_ - used_ < 21) Flush();
        char *to = buf_.get() + used_;
        if (value < 0) *to++ = '-';
        used_ = size_t(Digits(to, value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value)) - buf_.get());
    }
    // The decimal digits of value at to (20 at most); answers their end.
    static char *Digits(char *to, uint64_t value);
    void String(std::string_view utf8) override {
        BeginString();
        Escaped(utf8);
        EndString();
    }
    // A short string that needs no escape, as it stands.
    void PlainString(std::string_view s) {
        Value();
        if (s.size() <= 60 && capacity_ - used_ >= 64) {
            char *to = buf_.get() + used_;
            to[0] = '"';
            CopyShort(to + 1, s.data(), s.size());
            to[s.size() + 1] = '"';
            used_ += s.size() + 2;
        } else {
            Raw("\"", 1);
            Raw(s.data(), s.size());
            Raw("\"", 1);
        }
    }
    // An address list's entries, {"name":...,"address":...} each; those
    // of a plain list as they stand, without a look for what to escape.
    void Addresses(const AddressList &list);
    void BeginString() override {
        Value();
        Raw("\"", 1);
    }
    void Piece(std::string_view utf8) override { Escaped(utf8); }
    void EndString() override { Raw("\"", 1); }

    // Part of a string that this writer escaped before (EscapeSlice): its
    // bytes as they stand.
    void EscapedPiece(std::string_view escaped) { Raw(escaped.data(), escaped.size()); }
    // Escapes the longest start of s that fits the buffer at once, takes
    // it off s, and answers the escaped bytes, valid until the next write.
    // With keep they are part of the output, as Piece would make them;
    // without, they are only lent to the caller.  Piece by piece, the
    // result is Piece's whatever the pieces.
    std::string_view EscapeSlice(std::string_view &s, bool keep);

    // A field's members after its number up to its text, and after its
    // text (record_tail.h): for a field of the field list, and for every
    // close, bytes made once from the record's own definition.
    void FieldUpToText(const FieldHead &f) {
        if (fragments_ != nullptr && f.row >= 0 && size_t(f.row) < fragments_->upToText.size() && AfterValue()) {
            const std::string &bytes = fragments_->upToText[size_t(f.row)];
            Raw(bytes.data(), bytes.size());
        } else {
            FieldUpToTextAside(f);
        }
    }
    void FieldAfterText(const FieldInfo &f) {
        if (fragments_ != nullptr && unsigned(f.close) <= 2 && AfterValue()) {
            const std::string &bytes = fragments_->afterText[f.cut][unsigned(f.close)];
            Raw(bytes.data(), bytes.size());
        } else {
            FieldAfterTextAside(f);
        }
    }
    // The bytes a JsonWriter writes for those members, as they follow the
    // field's number and the start of its text.
    struct FieldFragments {
        std::vector<std::string> upToText;  // per row of the field list
        std::string afterText[2][3];        // per cut and close
    };

    void Newline() { Raw("\n", 1); }
    // Hands the buffer to the sink; false once any write failed.
    bool Flush();
    bool failed() const { return failed_; }

private:
    // The comma before a value or a key, when one is due.
    void Value() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        const uint64_t bit = uint64_t(1) << (depth_ & 63);
        if (depth_ != 0 && !(empty_ & bit)) Raw(",", 1);
        empty_ &= ~bit;
    }
    void Open(char c) {
        Value();
        Raw(&c, 1);
        empty_ |= uint64_t(1) << (++depth_ & 63);
    }
    void Close(char c) {
        depth_--;
        Raw(&c, 1);
    }
    void Raw(const char *data, size_t size) {
        if (size <= capacity_ - used_) {
            CopyBytes(buf_.get() + used_, data, size);
            used_ += size;
        } else {
            RawAside(data, size);
        }
    }
    void RawAside(const char *data, size_t size);
    void Escaped(std::string_view s);
    void FieldUpToTextAside(const FieldHead &f);
    void FieldAfterTextAside(const FieldInfo &f);
    // Inside a container, after a value in it (or inside a string begun
    // there): where a comma comes next.
    bool AfterValue() const { return !afterKey_ && depth_ != 0 && !((empty_ >> (depth_ & 63)) & 1); }

    ByteSink &out_;
    // Made once and shared by every writer, fetched by the first field's
    // members (the writers that make them write none).
    const FieldFragments *fragments_ = nullptr;
    bool terminal_;
    size_t capacity_;
    size_t slice_;  // the most EscapeSlice takes at once
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
    bool failed_ = false;
    // The open containers, and for each (a bit per depth) whether nothing
    // is in it yet.  Records nest three deep.
    unsigned depth_ = 0;
    uint64_t empty_ = 0;
    bool afterKey_ = false;
};

// How record_tail.h writes these members to a JsonWriter.
inline void VisitFieldUpToTextOf(const FieldHead &f, JsonWriter &v) { v.FieldUpToText(f); }
inline void VisitFieldAfterTextOf(const FieldInfo &f, JsonWriter &v) { v.FieldAfterText(f); }
inline void VisitPlainStringOf(std::string_view s, JsonWriter &v) { v.PlainString(s); }
inline void VisitAddressesOf(const AddressList &list, JsonWriter &v) { v.Addresses(list); }

// The text of a JSON string's inside as this writer escaped it.  Answers
// escaped itself when it has no escape, else its text in scratch.
// Most texts hold none: that look (FirstEscape) is inline, the unescaping
// from the first escape on is not.
inline const char *FirstEscape(std::string_view escaped) {
    return escaped.empty() ? nullptr : static_cast<const char *>(std::memchr(escaped.data(), '\\', escaped.size()));
}
std::string_view UnescapeJsonFrom(const char *slash, std::string_view escaped, std::string &scratch);
inline std::string_view UnescapeJson(std::string_view escaped, std::string &scratch) {
    const char *slash = FirstEscape(escaped);
    return slash == nullptr ? escaped : UnescapeJsonFrom(slash, escaped, scratch);
}

}  // namespace dedo::host

#endif
