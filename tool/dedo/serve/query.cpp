// Query parameters to extraction options: a parameter is an option of the
// host's table by its name, its value checked there; ParseQuery splits and
// decodes the string.
#include "query.h"

#include <cstdint>
#include <vector>

#include "read/options.h"
#include "record/record.h"

namespace dedo::tool::serve {

namespace {

// Gives -1 for anything but a hex digit, which no digit's value can be.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX and '+' decoded; false on a broken escape.
bool Decode(std::string_view s, std::string &out) {
    // On failure out keeps what was decoded before the broken escape, and ParseQuery names the
    // parameter by that.
    out.clear();
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // A missing digit counts as a broken one, so "%4" at the end fails without reading
            // past it. "%41" gives 4 << 4 | 1 = 65, the letter A.
            const int hi = i + 1 < s.size() ? Hex(s[i + 1]) : -1, lo = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            out += char(hi << 4 | lo);
            // With the loop's own step this passes the whole escape, so its result is not decoded
            // again: "%2541" gives "%41".
            i += 2;
        } else {
            out += s[i];
        }
    }
    return true;
}

}  // namespace

// error.parameter is filled in even on success; the return value alone tells the outcome.
bool SetOption(std::string_view name, std::string_view value, unsigned has, host::ExtractOptions &x, QueryError &error) {
    error.parameter = host::RepairUtf8(name);
    const host::OptionRow *row = host::FindOption(name);
    // Stands when the name is unknown or the endpoint does not take the option; SetOptionText gets
    // it to put in its own reason.
    std::string why = "no such option here";
    if (row != nullptr && host::Takes(*row, has) && host::SetOptionText(*row, value, has, x, why)) return true;
    error.message = error.parameter + ": " + why;
    return false;
}

bool ParseQuery(std::string_view query, unsigned has, host::ExtractOptions &x, QueryError &error) {
    std::vector<std::pair<std::string, std::string>> params;
    while (!query.empty()) {
        // Splitting comes before decoding, so an escaped "%26" or "%3D" is part of a name or
        // value, not a separator.
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        // The first '=' divides: "a=b=c" has the value "b=c", and "a" alone an empty value.
        const size_t eq = pair.find('=');
        std::string name, value;
        if (!Decode(pair.substr(0, eq), name) ||
            !Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value)) {
            error.parameter = host::RepairUtf8(name);
            error.message = "a broken percent escape in the query";
            return false;
        }
        // Names are compared decoded, so "a" and "%61" count as the same parameter.
        for (const auto &p : params) {
            if (p.first == name) {
                error.parameter = host::RepairUtf8(name);
                error.message = error.parameter + ": given twice";
                return false;
            }
        }
        params.emplace_back(std::move(name), std::move(value));
    }
    // max_chars first, so that the limits given on their own win whatever
    // the order.
    auto allChars = [](const std::string &name) {
        // An unknown name gives false here and so reaches SetOption in the second pass, which
        // reports it.
        const host::OptionRow *row = host::FindOption(name);
        return row != nullptr && row->type == host::OptionType::kAllChars;
    };
    // Within a pass the order of the query is kept. Options set before a failure remain in x.
    for (int pass = 0; pass < 2; pass++)
        for (const auto &p : params)
            if (allChars(p.first) == (pass == 0) && !SetOption(p.first, p.second, has, x, error)) return false;
    return true;
}

}  // namespace dedo::tool::serve
