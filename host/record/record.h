// The record of one document: what is known of its input, the error codes,
// the counts, the field marks, and the one definition of the record's
// members and their order, written to a RecordVisitor.  The JSON writer and
// the Python binding's dict builder are both visitors, so that `dedo json`
// and `Document.to_dict()` have the same members from the same code.
#ifndef DEDO_HOST_RECORD_H
#define DEDO_HOST_RECORD_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/utf8.h"
#include "values/values.h"

namespace dedo::host {

// 2: errors as {code, message}; size, mtime, file_bytes, body, body_cut;
// text before the fields, so that it can stream.  3: options; the error
// code changed; binary; by_keyword when asked; text_cut, body_cut and
// binary null in the record of an input that could not be opened.  4: a
// field's typed members (time, timestamp, addresses, value) when its
// keyword's rule gives one, and the document's date.
constexpr int kRecordSchemaVersion = 4;

// Stable, machine-readable reasons; the names are the record's "code".
#define DEDO_ERROR_CODES(X)                                                       \
    X(kNotFound, "not_found")       /* no such file, or a dangling link */        \
    X(kPermission, "permission")    /* access denied */                           \
    X(kIsDirectory, "is_directory") /* a directory named without -r */            \
    X(kNotRegular, "not_regular")   /* a FIFO, socket or device met in a walk */  \
    X(kTooLarge, "too_large")       /* 4 GiB or more */                           \
    X(kLoop, "loop")                /* a directory reached again by a link */     \
    X(kNoMatch, "no_match")         /* a glob that matched no file */             \
    X(kOpenError, "open_error")     /* any other reason it could not be opened */ \
    X(kReadError, "read_error")     /* a read failed part way */                  \
    X(kChanged, "changed")          /* fewer or more bytes than at open */        \
    X(kSpoolError, "spool_error")   /* a temporary file could not be written */   \
    X(kFilterError, "filter_error") /* the filter failed or broke its contract */ \
    X(kOutputError, "output_error") /* the output could not be written */         \
    X(kInterrupted, "interrupted")  /* stopped by a signal before the end */

enum class ErrorCode : uint8_t {
#define DEDO_ERROR_ENUM(name, text) name,
    DEDO_ERROR_CODES(DEDO_ERROR_ENUM)
#undef DEDO_ERROR_ENUM
};

const char *ErrorCodeName(ErrorCode code);
// The code for an errno value from opening or reading a file, and the
// errno a code stands for (EIO for those of no errno), from one table
// (error_errno.cpp): so that a binding raises the system's own error.
ErrorCode ErrorCodeOfErrno(int error);
int ErrnoOfErrorCode(ErrorCode code);
// The code of a name ("not_found"); false for a name that is none.
bool ErrorCodeOfName(std::string_view name, ErrorCode &code);

struct RecordError {
    ErrorCode code;
    std::string message;  // without the file name
};

// What is known of an input before it is read.
struct InputFacts {
    std::string name;  // as given, any bytes ("-" is standard input); empty: no name
    bool haveSize = false;
    uint64_t size = 0;
    bool haveMtime = false;  // regular files only
    int64_t mtimeSeconds = 0;
    uint32_t mtimeNanoseconds = 0;
};

// The mtime as RFC 3339 in UTC with nanoseconds: "2026-03-14T09:26:53.000000000Z".
std::string FormatMtime(int64_t seconds, uint32_t nanoseconds);

// The counts of a document, in record order.
#define DEDO_RECORD_COUNTS(X)                                                            \
    X(bytes)                /* the input's size */                                       \
    X(characters)           /* routine 1 calls: UTF-16 code units */                     \
    X(breaks)               /* line breaks */                                            \
    X(fields)               /* field begins */                                           \
    X(replaced_characters)  /* written as U+FFFD here: lone surrogates, values past U+10FFFF */ \
    X(filter_replacements)  /* U+FFFD as the filter reported it: bytes that were no UTF-8 */ \
    X(ends_without_begin)                                                                \
    X(begins_without_end)                                                                \
    X(begun_again)                                                                       \
    X(marks_not_kept)       /* field marks past --max-fields */

struct Counts {
#define DEDO_COUNT_MEMBER(name) uint64_t name = 0;
    DEDO_RECORD_COUNTS(DEDO_COUNT_MEMBER)
#undef DEDO_COUNT_MEMBER
};

// How a field's begin was closed: by its end, by nothing before the end of
// the document, or by another begin with the same number.
enum class FieldClose : uint8_t { kEnd, kNoEnd, kBegunAgain };
const char *FieldCloseName(FieldClose close);

// A field mark as its begin reports it.  Marks (fields and ends without a
// begin) are numbered from 0 in document order, kept ones only.
struct FieldHead {
    uint64_t mark = 0;
    uint32_t number = 0;
    bool haveFirstId = false;  // routine 97 came before the begin
    uint32_t firstId = 0;
    uint32_t secondId = 0;     // 0 when the filter passed no address
    const char *keyword = nullptr;  // null when the identifiers name no field
    int16_t row = -1;               // the keyword's row in the field list, or -1
};

// ... and once it is closed.
struct FieldInfo : FieldHead {
    FieldClose close = FieldClose::kEnd;
    bool cut = false;  // text beyond --max-field-chars was dropped
};

// What the record says of the document as a whole, known at its end.
struct DocumentSummary {
    uint64_t chunks = 0;  // VwStreamRead calls
    Counts counts;
    bool textCut = false, bodyCut = false;
    uint64_t fieldsCut = 0;  // fields whose text was cut
    std::vector<RecordError> errors;
    bool binary = false;  // a NUL byte stands in the first kBinaryProbe bytes
};

// How much of an input is looked at for a NUL byte, the sign of a file
// that is no text (the record's binary); the file is read all the same.
constexpr uint64_t kBinaryProbe = uint64_t(64) << 10;

// No limit: the record writes it as null.
constexpr uint64_t kNoLimit = ~uint64_t(0);

// The read options that shape what a record holds: its options member.
struct RecordOptions {
    uint64_t maxTextChars = kNoLimit;   // characters of the text member
    uint64_t maxBodyChars = kNoLimit;   // characters of the body member
    uint64_t maxFieldChars = kNoLimit;  // characters of each field's text
    uint64_t maxFields = kNoLimit;      // field marks kept (fields and ends without a begin)
    bool noText = false;                // no text and no body: fields and counts only
    // A map of each keyword to the texts of its fields (by_keyword), after
    // the fields: their texts twice.  In the options member only when set.
    bool byKeyword = false;
};

// Which members a record has, and the options it was read with.
struct RecordShape {
    bool read = true;  // false: the input could not be opened (an error record)
    bool text = true;  // text and body (false with no_text)
    RecordOptions options;
};

// Receives a record as JSON-like events.  Strings are valid UTF-8; a
// string that arrives in pieces (BeginString, Piece..., EndString) is cut
// only between characters.  Keys are the record's member names: plain
// ASCII that needs no escape.
class RecordVisitor {
public:
    virtual ~RecordVisitor() = default;
    virtual void BeginObject() = 0;
    virtual void EndObject() = 0;
    virtual void BeginArray() = 0;
    virtual void EndArray() = 0;
    virtual void Key(std::string_view name) = 0;
    virtual void Null() = 0;
    virtual void Bool(bool value) = 0;
    virtual void Uint(uint64_t value) = 0;
    virtual void Int(int64_t value) = 0;
    virtual void String(std::string_view utf8) = 0;
    virtual void BeginString() = 0;
    virtual void Piece(std::string_view utf8) = 0;
    virtual void EndString() = 0;
};

using PieceFn = std::function<void(std::string_view)>;
// The text of one field, handed over in pieces.
using FieldTextFn = std::function<void(const PieceFn &)>;
// A field as a content hands it over: its mark, its text, and its value
// under its keyword's rule, typed or not (null when the keyword has none).
using FieldFn = std::function<void(const FieldInfo &, const FieldTextFn &, const TypedValue *)>;

// What a record holds after its text, as a writer keeps it (in memory, or
// spooled), read back in order.
class RecordContent {
public:
    virtual ~RecordContent() = default;
    virtual void ForEachBodyPiece(const PieceFn &piece) const = 0;
    virtual void ForEachField(const FieldFn &field) const = 0;
    virtual void ForEachEndWithoutBegin(const std::function<void(uint32_t number)> &number) const = 0;
};

// The record's members in order.  A record is visited in two parts around
// its text, so that a writer can stream the text as the filter reports it:
// the head ends inside the text member (BeginString given) when the shape
// has text, and the tail starts by ending it.
//   schema_version, file, file_bytes, size, mtime, options,
//   text, text_cut, body, body_cut, fields, date, by_keyword,
//   ends_without_begin, chunks, counts, binary, errors
// and per field: number, keyword, first_id, second_id, text, cut,
// closed_by, then its typed members (time and timestamp, addresses, or
// value) when it has them.
// A record of an input that could not be opened has only schema_version,
// file, file_bytes, size, mtime, text_cut, body_cut and binary (each null,
// so that every record has them) and errors.  options comes before the
// content, so that what was asked for is read with the input's facts.  file is absent for an input
// without a name, file_bytes unless the name is not UTF-8 (file then has
// U+FFFD in its place), size and mtime when they are not known.
void VisitRecordHead(const InputFacts &facts, const RecordShape &shape, RecordVisitor &v);
void VisitRecordTail(const RecordShape &shape, const DocumentSummary &summary, const RecordContent &content,
                     RecordVisitor &v);

}  // namespace dedo::host

#endif
