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
#include "library/field_names.h"
#include "library/info_requests.h"

namespace dedo::tool {

// Prints the two reports about the filter itself: its answers to information requests, and the
// table of fields with their two identifiers. The answers come from host::AskInfo and the rows
// from host::FieldRowAt; both reports are built whole as one string before WriteOut sends it, so a
// failed write is noticed in one place and gives exit status 1. InfoJson and FieldRowsJson return
// JSON without a line end, and RunInfo and RunFields add it. SharedIds is the index behind the
// sharing marks in both forms of the field report. Nothing is kept from one call to the next.
std::string InfoJson(const host::FilterApi &api, bool withLibrary) {
    nlohmann::ordered_json j;
    if (withLibrary) j["library"] = api.path;
    j["format"] = DEDO_FORMAT_NAME;
    j["requests"] = nlohmann::json::array();
    for (const host::InfoAnswer &a : host::AskInfo(api)) {
        const host::InfoRequest &q = *a.request;
        // Only the value 1 counts as answered; the text form of RunInfo also shows the other
        // value, which the JSON reduces to false.
        nlohmann::ordered_json r = {{"number", q.number}, {"meaning", q.meaning}, {"answered", a.answered == 1}};
        // An unanswered request keeps its "value" key with null, so that a reader can tell it from
        // an answer that is an empty text.
        if (a.answered != 1)
            r["value"] = nullptr;
        else if (q.width == 0)
            r["value"] = a.text;
        else
            r["value"] = a.number;
        j["requests"].push_back(std::move(r));
    }
    // With the default handler dump throws on text that is not valid UTF-8, and an answer's text
    // comes from the library; replace puts U+FFFD there instead. The indent of -1 keeps the object
    // on one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text form is built even for JSON, because its loop is also what finds out whether everything
// was answered. InfoJson then asks the filter a second time and its result takes the place of the
// text. One unanswered request makes the exit status 1, though the report is still written in
// full.
int RunInfo(const host::FilterApi &api, bool json) {
    std::string out = "library   " + api.path + "\n";
    out += "format    " DEDO_FORMAT_NAME "\n";
    bool ok = true;
    for (const host::InfoAnswer &a : host::AskInfo(api)) {
        const host::InfoRequest &q = *a.request;
        char line[160];
        if (a.answered != 1) {
            std::snprintf(line, sizeof line, "%2u  %-22s (not answered: %u)\n", q.number, q.meaning, a.answered);
            ok = false;
        } else if (q.width == 0) {
            std::snprintf(line, sizeof line, "%2u  %-22s %s\n", q.number, q.meaning, a.text.c_str());
        } else {
            // A request of non-zero width has a number for its answer, shown in decimal and then
            // as an identifier in parentheses.
            std::snprintf(line, sizeof line, "%2u  %-22s %u (%s)\n", q.number, q.meaning, a.number, host::HexId(a.number, true).c_str());
        }
        out += line;
    }
    if (json) out = InfoJson(api, true) + "\n";
    if (!WriteOut(out)) {
        std::fprintf(stderr, "dedo: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    if (!ok) std::fprintf(stderr, "dedo: %s: some information requests were not answered\n", api.path.c_str());
    return ok ? 0 : 1;
}

namespace {

// Which rows each identifier value appears in, column by column: a first
// id names its field (no two rows have the same), and a second id may
// stand in several rows.  A value that is one row's first id and another's
// second id is not shared: the columns are apart.
class SharedIds {
public:
    // One pass puts each row number into both maps. If rows 3 and 7 have the same second id, the
    // set for that id in rowsOf_[1] is {3, 7}, and Others for row 3 gives row 7's keyword. The
    // sets are ordered, so the names come in table order.
    SharedIds() {
        for (int i = 0; i < host::FieldRowCount(); i++) {
            rowsOf_[0][host::FieldRowAt(i).firstId].insert(i);
            rowsOf_[1][host::FieldRowAt(i).secondId].insert(i);
        }
    }
    // The keywords of the other rows with this id in this column.
    std::vector<std::string> Others(int column, uint32_t id, int row) const {
        std::vector<std::string> names;
        // at() throws for an id that does not occur in the column. The callers pass the id of the
        // very row they ask about, so the set exists and holds at least that row.
        for (int other : rowsOf_[column].at(id))
            if (other != row) names.push_back(host::FieldRowAt(other).keyword);
        return names;
    }

private:
    // Index 0 is the column of first ids and index 1 that of second ids; Others takes the same
    // numbers as its column.
    std::map<uint32_t, std::set<int>> rowsOf_[2];
};

}  // namespace

std::vector<std::string> FieldRowsJson() {
    const SharedIds shared;
    std::vector<std::string> rows;
    for (int i = 0; i < host::FieldRowCount(); i++) {
        const host::FieldRowInfo row = host::FieldRowAt(i);
        const nlohmann::ordered_json j = {{"row", i},
                                          {"keyword", row.keyword},
                                          {"first_id", row.firstId},
                                          {"second_id", row.secondId},
                                          {"first_id_shared_with", shared.Others(0, row.firstId, i)},
                                          {"second_id_shared_with", shared.Others(1, row.secondId, i)}};
        // A row that shares nothing still has both lists, as empty arrays, so the objects all have
        // the same keys.
        rows.push_back(j.dump());
    }
    return rows;
}

int RunFields(bool json) {
    const int count = host::FieldRowCount();
    const SharedIds shared;
    auto sharedWith = [&](int column, uint32_t id, int row) {
        std::string s;
        for (const std::string &name : shared.Others(column, id, row)) s += (s.empty() ? "" : ", ") + name;
        return s;
    };
    if (json) {
        // One object per row, one a line.
        std::string out;
        for (const std::string &row : FieldRowsJson()) out += row + "\n";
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
        // An empty string means that no other row has the id; the star in the table and the note
        // below it both depend on this.
        const std::string a = sharedWith(0, row.firstId, i), b = sharedWith(1, row.secondId, i);
        const std::string name = row.keyword;
        // The test for an empty name must come first, since back() on an empty string is
        // undefined.
        const bool blank = !name.empty() && name.back() == ' ';
        // A keyword with a trailing blank is quoted so that the blank shows.
        const std::string keyword = blank ? "\"" + name + "\"" : name;
        char line[200];
        // The strings made by HexId live until the end of this statement, so their c_str()
        // pointers hold for the whole call. The widths match the header line above, and the
        // one-character mark keeps unmarked rows aligned.
        std::snprintf(line, sizeof line, "%3d  %-42s %-8s%s  %-8s%s", i, keyword.c_str(),
                      host::HexId(row.firstId, true).c_str(), a.empty() ? " " : "*", host::HexId(row.secondId, true).c_str(),
                      b.empty() ? " " : "*");
        // A row without a mark on its second id ends in the padding and the blank that stands for
        // the star; these are cut.
        std::string l = line;
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + "\n";
        // Notes gather while the rows are formatted and are printed after the table; one row can
        // add up to three.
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
