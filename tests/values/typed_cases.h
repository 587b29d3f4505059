// Reading the case table tests/values/typed_values.json (its "about"
// member says how a case is written), for the tests of the host's rules,
// of the tool and of the Python package alike.
#ifndef DEDO_TESTS_VALUES_TYPED_CASES_H
#define DEDO_TESTS_VALUES_TYPED_CASES_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>

namespace dedo::cases {

using nlohmann::json;

inline json LoadCases(const std::string &sourceDir) {
    std::ifstream in(sourceDir + "/tests/values/typed_values.json");
    return in ? json::parse(in) : json();
}

inline std::string Base64Decode(const std::string &s) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int n = 0;
    for (char c : s) {
        if (c == '=') break;
        bits = bits << 6 | uint32_t(kAlphabet.find(c));
        if ((n += 6) >= 8) out += char((bits >> (n -= 8)) & 0xFF);
    }
    return out;
}

// A case's text: "text", "text_base64" (bytes that are not UTF-8), or
// "text_parts" ([piece, times] repeated, for long values).
inline std::string TextOf(const json &c) {
    if (c.contains("text")) return c["text"].get<std::string>();
    if (c.contains("text_base64")) return Base64Decode(c["text_base64"].get<std::string>());
    std::string text;
    for (const json &part : c["text_parts"])
        for (int i = 0; i < part[1].get<int>(); i++) text += part[0].get<std::string>();
    return text;
}

// The typed members a case's value gets, as a record has them: time and
// timestamp, addresses, or value; an empty object for none.
inline json TypedMembersOf(const json &c) {
    json m = json::object();
    for (const char *key : {"time", "timestamp", "addresses", "value"})
        if (c.contains(key)) m[key] = c[key];
    if (c.contains("addresses_repeat")) {
        json list = json::array();
        for (int i = 0; i < c["addresses_repeat"]["count"].get<int>(); i++) list.push_back(c["addresses_repeat"]["entry"]);
        m["addresses"] = list;
    }
    return m;
}

}  // namespace dedo::cases

#endif
