// The reading options, once: each option's name, type, default and help,
// and the one check of a value given as text.  The tool's flags, the
// query parameters of dedo serve and the Python binding's keyword
// arguments are made from this table; ExtractOptions (extract.h) holds
// the values.
#ifndef DEDO_HOST_READ_OPTIONS_H
#define DEDO_HOST_READ_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "read/extract.h"

namespace dedo::host {

// The largest limit a front end takes (a count of characters or marks).
constexpr uint64_t kMaxLimit = uint64_t(1) << 62;

enum class OptionType : uint8_t {
    kChars,     // a limit of characters: a whole number, default no limit
    kMarks,     // a limit of field marks: a whole number, default no limit
    kFlag,      // true or false, default false
    kChunk,     // a chunk policy, default chars:4096
    kAllChars,  // every limit of characters the reading has, at once
};

// What a reading keeps, and so which options it takes: the text member
// (kKeepsText), the fields and the body (kKeepsFields).  `dedo text` keeps
// the text, `dedo html` the fields, `dedo json` both.
enum OptionNeeds : unsigned { kKeepsText = 1, kKeepsFields = 2 };

struct OptionRow {
    const char *name;  // max_text_chars: the keyword and the query parameter; the flag is --max-text-chars
    OptionType type;
    unsigned needs;    // the OptionNeeds bits a reading must have for it (kAllChars: any of them)
    uint64_t RecordOptions::*limit;  // kChars, kMarks
    bool RecordOptions::*flag;       // kFlag
    const char *what;  // kChars: what it limits, as --max-chars's help names it
    const char *help;  // the flag's help; kAllChars's is made from the limits it sets
};

extern const OptionRow kOptionRows[];
extern const size_t kOptionRowCount;

// The row of a name (max_text_chars), or nullptr.
const OptionRow *FindOption(std::string_view name);

// Whether a reading that keeps `has` (OptionNeeds bits) takes the option.
bool Takes(const OptionRow &row, unsigned has);

// The flag's name: --max-text-chars for max_text_chars.
std::string FlagName(const OptionRow &row);

// The help of a row for a reading that keeps `has`.
std::string OptionHelp(const OptionRow &row, unsigned has);

// The default as the front ends show it: "no limit", "false", "chars:4096".
std::string OptionDefault(const OptionRow &row);

// The one check of a value given as text: sets the option (for kAllChars
// every limit of characters the reading keeps), or answers false with why.
// Limits are whole numbers from 0 to kMaxLimit; flags "", 1, true, 0 or
// false; a chunk policy as ChunkPolicy::Parse takes it.
bool SetOptionText(const OptionRow &row, std::string_view value, unsigned has, ExtractOptions &x, std::string &why);

// Sets a limit from a number (kChars, kMarks; kAllChars as above): false
// with why past kMaxLimit.
bool SetLimit(const OptionRow &row, uint64_t value, unsigned has, ExtractOptions &x, std::string &why);

}  // namespace dedo::host

#endif
