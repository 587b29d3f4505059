// "dedo info" answers the filter's information requests; "dedo fields"
// lists the field table with both identifiers, marking the second ids that
// several rows share.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "field_names.h"
#include "info_requests.h"

namespace dedo::tool {

int RunInfo(const host::FilterApi &api, bool json) {
    std::string out = "library   " + api.path + "\n";
    out += "format    " DEDO_FORMAT_NAME "\n";
    nlohmann::ordered_json j = {{"library", api.path}, {"format", DEDO_FORMAT_NAME}, {"requests", nlohmann::json::array()}};
    bool ok = true;
    for (const host::InfoAnswer &a : host::AskInfo(api)) {
        const host::InfoRequest &q = *a.request;
        nlohmann::ordered_json r = {{"number", q.number}, {"meaning", q.meaning}, {"answered", a.answered == 1}};
        char line[160];
        if (a.answered != 1) {
            std::snprintf(line, sizeof line, "%2u  %-22s (not answered: %u)\n", q.number, q.meaning, a.answered);
            r["value"] = nullptr;
            ok = false;
        } else if (q.width == 0) {
            std::snprintf(line, sizeof line, "%2u  %-22s %s\n", q.number, q.meaning, a.text.c_str());
            r["value"] = a.text;
        } else {
            std::snprintf(line, sizeof line, "%2u  %-22s %u (%s)\n", q.number, q.meaning, a.number, host::HexId(a.number, true).c_str());
            r["value"] = a.number;
        }
        out += line;
        j["requests"].push_back(std::move(r));
    }
    if (json) out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!WriteOut(out)) {
        std::fprintf(stderr, "dedo: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    if (!ok) std::fprintf(stderr, "dedo: %s: some information requests were not answered\n", api.path.c_str());
    return ok ? 0 : 1;
}

int RunFields(bool json) {
    const int count = host::FieldRowCount();
    // Which rows each identifier value appears in, column by column: a
    // first id names its field (no two rows have the same), and a second
    // id may stand in several rows.  A value that is one row's first id
    // and another's second id is not shared: the columns are apart.
    std::map<uint32_t, std::set<int>> rowsOf[2];
    for (int i = 0; i < count; i++) {
        rowsOf[0][host::FieldRowAt(i).firstId].insert(i);
        rowsOf[1][host::FieldRowAt(i).secondId].insert(i);
    }
    auto others = [&](int column, uint32_t id, int row) {
        std::vector<std::string> names;
        for (int other : rowsOf[column][id])
            if (other != row) names.push_back(host::FieldRowAt(other).keyword);
        return names;
    };
    auto sharedWith = [&](int column, uint32_t id, int row) {
        std::string s;
        for (const std::string &name : others(column, id, row)) s += (s.empty() ? "" : ", ") + name;
        return s;
    };
    if (json) {
        // One object per row, one a line.
        std::string out;
        for (int i = 0; i < count; i++) {
            const host::FieldRowInfo row = host::FieldRowAt(i);
            const nlohmann::ordered_json j = {{"row", i},
                                              {"keyword", row.keyword},
                                              {"first_id", row.firstId},
                                              {"second_id", row.secondId},
                                              {"first_id_shared_with", others(0, row.firstId, i)},
                                              {"second_id_shared_with", others(1, row.secondId, i)}};
            out += j.dump() + "\n";
        }
        if (!WriteOut(out)) {
            std::fprintf(stderr, "dedo: cannot write the output: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }

    std::string out = "row  keyword                                    first id   second id\n";
    std::string notes;
    for (int i = 0; i < count; i++) {
        const host::FieldRowInfo row = host::FieldRowAt(i);
        const std::string a = sharedWith(0, row.firstId, i), b = sharedWith(1, row.secondId, i);
        const std::string name = row.keyword;
        const bool blank = !name.empty() && name.back() == ' ';
        // A keyword with a trailing blank is quoted so that the blank shows.
        const std::string keyword = blank ? "\"" + name + "\"" : name;
        char line[200];
        std::snprintf(line, sizeof line, "%3d  %-42s %-8s%s  %-8s%s", i, keyword.c_str(),
                      host::HexId(row.firstId, true).c_str(), a.empty() ? " " : "*", host::HexId(row.secondId, true).c_str(),
                      b.empty() ? " " : "*");
        std::string l = line;
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + "\n";
        if (blank) notes += "  " + keyword + ": the keyword ends in a blank, which is part of it\n";
        if (!a.empty()) notes += "  " + keyword + ": first id " + host::HexId(row.firstId, true) + " is also used by " + a + "\n";
        if (!b.empty()) notes += "  " + keyword + ": second id " + host::HexId(row.secondId, true) + " is also used by " + b + "\n";
    }
    out += "\n" + std::to_string(count) +
           " fields. A field is known by its first id (or its keyword); * marks a second id that several fields "
           "share.\n" +
           notes;
    if (!WriteOut(out)) {
        std::fprintf(stderr, "dedo: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace dedo::tool
