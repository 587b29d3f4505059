// The table of reading options and the one check of a value given as
// text, which dedo serve's query parameters use; the tool and the Python
// binding make their flags and keyword arguments from the same rows.
#include "read/options.h"

#include <vector>

namespace dedo::host {

// Each row gives name, type, what the reading must keep for the option to apply, the limit or flag
// it sets, its noun in the max_chars help, and its help. The member pointers are null where a row
// has no such member, so callers must look at the type or test for null first. Row order shows in
// the help built by OptionHelp.
const OptionRow kOptionRows[] = {
    {"max_text_chars", OptionType::kChars, kKeepsText, &RecordOptions::maxTextChars, nullptr, "text",
     "keep at most N characters of a document's text; more is cut and marked as cut (default: no limit)"},
    {"max_body_chars", OptionType::kChars, kKeepsFields, &RecordOptions::maxBodyChars, nullptr, "body",
     "keep at most N characters of the text outside the fields (default: no limit)"},
    {"max_field_chars", OptionType::kChars, kKeepsFields, &RecordOptions::maxFieldChars, nullptr, "each field",
     "keep at most N characters of each field's text (default: no limit)"},
    {"max_fields", OptionType::kMarks, kKeepsFields, &RecordOptions::maxFields, nullptr, nullptr,
     "keep at most N field marks of a document; more are counted (default: no limit)"},
    {"max_chars", OptionType::kAllChars, 0, nullptr, nullptr, nullptr, nullptr},
    {"no_text", OptionType::kFlag, kKeepsText | kKeepsFields, nullptr, &RecordOptions::noText, nullptr,
     "no text and no body: the fields and the counts only"},
    {"chunk", OptionType::kChunk, 0, nullptr, nullptr, nullptr,
     "where chunks end, through the answers to breaks: chars:N (at the first break after N characters), every "
     "(at every break) or random:SEED; the final break is answered -1"},
};
const size_t kOptionRowCount = sizeof kOptionRows / sizeof kOptionRows[0];

// The match is exact and uses the table's underscores: "max_fields" is found, "--max-fields" is
// not. An unknown name gives null.
const OptionRow *FindOption(std::string_view name) {
    for (const OptionRow &row : kOptionRows)
        if (name == row.name) return &row;
    return nullptr;
}

// Every bit in needs must be present in has, so no_text wants both and chunk, with none, is
// accepted by any reading. max_chars also lists none but stands for other limits, so it is refused
// when has is empty.
bool Takes(const OptionRow &row, unsigned has) {
    if (row.type == OptionType::kAllChars) return has != 0;
    return (has & row.needs) == row.needs;
}

// max_text_chars becomes --max-text-chars.
std::string FlagName(const OptionRow &row) {
    std::string flag = std::string("--") + row.name;
    for (char &c : flag)
        if (c == '_') c = '-';
    return flag;
}

// The max_chars row has no help of its own; its sentence is built from the limits this reading
// takes. With both kKeepsText and kKeepsFields it reads "the three limits of characters at once:
// text, body and each field".
std::string OptionHelp(const OptionRow &row, unsigned has) {
    if (row.type != OptionType::kAllChars) return row.help;
    // The limits of characters this reading has, in the table's order.
    std::vector<const OptionRow *> set;
    for (const OptionRow &r : kOptionRows)
        if (r.type == OptionType::kChars && Takes(r, has)) set.push_back(&r);
    if (set.size() == 1) return "the same as " + FlagName(*set[0]);
    // The index is clamped to stay inside the array. The table has three kChars rows; with more
    // than four, a further word is needed here.
    static const char *const kCount[] = {"no", "one", "two", "three", "four"};
    std::string help = std::string("the ") + kCount[set.size() < 5 ? set.size() : 4] +
                       " limits of characters at once: ";
    for (size_t i = 0; i < set.size(); i++) {
        if (i > 0) help += i + 1 == set.size() ? " and " : ", ";
        help += set[i]->what;
    }
    return help;
}

// The chunk default is read from a fresh ExtractOptions, so the help follows a change of that
// default.
std::string OptionDefault(const OptionRow &row) {
    switch (row.type) {
    case OptionType::kChars:
    case OptionType::kMarks:
    case OptionType::kAllChars: return "no limit";
    case OptionType::kFlag: return "false";
    case OptionType::kChunk: return ExtractOptions().chunk.Describe();
    }
    return "";
}

// On failure x is left alone and why says what was wrong. Zero and kMaxLimit itself are both
// accepted.
bool SetLimit(const OptionRow &row, uint64_t value, unsigned has, ExtractOptions &x, std::string &why) {
    if (value > kMaxLimit) {
        why = "wants a whole number of characters from 0 to 2^62";
        return false;
    }
    // This must come before the null test below, since the max_chars row has no limit member. It
    // overwrites each character limit the reading takes and leaves max_fields alone, so between
    // max_chars and a single limit the later call wins.
    if (row.type == OptionType::kAllChars) {
        for (const OptionRow &r : kOptionRows)
            if (r.type == OptionType::kChars && Takes(r, has)) x.*r.limit = value;
        return true;
    }
    if (row.limit == nullptr) {
        why = "is not a limit";
        return false;
    }
    x.*row.limit = value;
    return true;
}

bool SetOptionText(const OptionRow &row, std::string_view value, unsigned has, ExtractOptions &x, std::string &why) {
    switch (row.type) {
    case OptionType::kChars:
    case OptionType::kMarks:
    case OptionType::kAllChars: {
        uint64_t v = 0;
        // Nineteen digits cannot overflow 64 bits: the largest such number is just under 10^19,
        // and the type holds about 1.8 * 10^19. Longer input is refused even if it is only leading
        // zeros.
        bool ok = !value.empty() && value.size() <= 19;
        for (size_t i = 0; ok && i < value.size(); i++) {
            ok = value[i] >= '0' && value[i] <= '9';
            v = v * 10 + uint64_t(value[i] - '0');
        }
        // Malformed text is turned into a value just out of range, so SetLimit refuses it with the
        // same message as a number that is too large.
        if (!ok) v = kMaxLimit + 1;
        return SetLimit(row, v, has, x, why);
    }
    case OptionType::kFlag:
        // A flag given with an empty value counts as set.
        if (value.empty() || value == "1" || value == "true") {
            x.*row.flag = true;
        } else if (value == "0" || value == "false") {
            x.*row.flag = false;
        } else {
            why = "wants 1 or 0 (true or false)";
            return false;
        }
        return true;
    case OptionType::kChunk: return ChunkPolicy::Parse(std::string(value), x.chunk, why);
    }
    return false;
}

}  // namespace dedo::host
