// Query parameters to extraction options: one function maps a name to its
// option and parses the value; ParseQuery splits and decodes the string.
#include "query.h"

#include <cstdint>
#include <vector>

#include "record/record.h"

namespace dedo::tool::serve {

namespace {

// The command line's bound on a limit.
constexpr uint64_t kMaxLimit = uint64_t(1) << 62;

bool Count(std::string_view s, uint64_t &out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > kMaxLimit) return false;
    out = v;
    return true;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX and '+' decoded; false on a broken escape.
bool Decode(std::string_view s, std::string &out) {
    out.clear();
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            const int hi = i + 1 < s.size() ? Hex(s[i + 1]) : -1, lo = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            out += char(hi << 4 | lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return true;
}

}  // namespace

bool SetOption(std::string_view name, std::string_view value, unsigned has, host::ExtractOptions &x, QueryError &error) {
    error.parameter = host::RepairUtf8(name);
    auto fail = [&](const std::string &why) {
        error.message = error.parameter + ": " + why;
        return false;
    };
    struct Limit {
        const char *name;
        unsigned needs;
        uint64_t host::ExtractOptions::*member;
    };
    static const Limit kLimits[] = {
        {"max_text_chars", kTextOptions, &host::ExtractOptions::maxTextChars},
        {"max_body_chars", kFieldOptions, &host::ExtractOptions::maxBodyChars},
        {"max_field_chars", kFieldOptions, &host::ExtractOptions::maxFieldChars},
        {"max_fields", kFieldOptions, &host::ExtractOptions::maxFields},
    };
    for (const Limit &l : kLimits) {
        if (name != l.name) continue;
        if (!(has & l.needs)) break;
        if (!Count(value, x.*l.member)) return fail("wants a whole number of characters from 0 to 2^62");
        return true;
    }
    // The limits of characters at once: the text's, and with fields the
    // body's and each field's.
    if (name == "max_chars" && (has & kTextOptions)) {
        uint64_t v;
        if (!Count(value, v)) return fail("wants a whole number of characters from 0 to 2^62");
        x.maxTextChars = v;
        if (has & kFieldOptions) x.maxBodyChars = x.maxFieldChars = v;
        return true;
    }
    if (name == "no_text" && (has & kFieldOptions)) {
        if (value.empty() || value == "1" || value == "true") {
            x.noText = true;
        } else if (value == "0" || value == "false") {
            x.noText = false;
        } else {
            return fail("wants 1 or 0 (true or false)");
        }
        return true;
    }
    if (name == "chunk") {
        std::string why;
        if (!host::ChunkPolicy::Parse(std::string(value), x.chunk, why)) return fail(why);
        return true;
    }
    return fail("no such option here");
}

bool ParseQuery(std::string_view query, unsigned has, host::ExtractOptions &x, QueryError &error) {
    std::vector<std::pair<std::string, std::string>> params;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string name, value;
        if (!Decode(pair.substr(0, eq), name) ||
            !Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value)) {
            error.parameter = host::RepairUtf8(name);
            error.message = "a broken percent escape in the query";
            return false;
        }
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
    for (int pass = 0; pass < 2; pass++)
        for (const auto &p : params)
            if ((p.first == "max_chars") == (pass == 0) && !SetOption(p.first, p.second, has, x, error)) return false;
    return true;
}

}  // namespace dedo::tool::serve
