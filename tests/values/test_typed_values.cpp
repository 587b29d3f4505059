// Typed values of fields: every case of typed_values.json (RFC 5322's and
// RFC 2047's own examples, the obsolete forms, hostile values) through one
// reused TypedValue, the document's date from fields in either close
// order, and the keyword table of docs/typed-values.md against the code's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "files/sinks.h"
#include "library/field_names.h"
#include "output/json_writer.h"
#include "typed_cases.h"
#include "record/record.h"
#include "values/general.h"
#include "values/values.h"

using namespace dedo::host;
using nlohmann::json;

namespace {

// The shared loader returns null JSON when the file cannot be opened, and that is recorded here as
// a failure naming the file.
json LoadCases() {
    json cases = dedo::cases::LoadCases(DEDO_SOURCE_DIR);
    EXPECT_FALSE(cases.is_null()) << "tests/values/typed_values.json";
    return cases;
}

// Finds the row by comparing the keyword with each row's in turn. The index is what
// ParseTypedValue, RuleOfRow and DocumentDate take. A keyword the field list lacks is recorded as
// a failure and gives -1.
int RowOfKeyword(const std::string &keyword) {
    for (int row = 0; row < FieldRowCount(); row++)
        if (keyword == FieldRowAt(row).keyword) return row;
    ADD_FAILURE() << "no row " << keyword;
    return -1;
}

using dedo::cases::TextOf;

// The text in a block of exactly its size, so that a sanitizer sees any
// read past the end of the value.
struct ExactCopy {
    std::unique_ptr<char[]> bytes;
    size_t size;
    // The block has no terminator and no slack: a text of 5 bytes gets 5 + 0. An empty one gets 0
    // + 1, a block of one byte, while size stays 0.
    explicit ExactCopy(const std::string &s) : bytes(new char[s.size() + !s.size()]), size(s.size()) {
        std::copy(s.begin(), s.end(), bytes.get());
    }
    // Borrows the block, so the copy must outlive the view and whatever still reads through it.
    std::string_view view() const { return {bytes.get(), size}; }
};

// The list as the JSON writer writes it: a plain list (the fast path's)
// as it stands, any other with its strings escaped.
std::string JsonOf(const AddressList &list) {
    StringSink out;
    JsonWriter w(out);
    w.Addresses(list);
    // Comes before the bytes are read, so that nothing the writer still holds is missing from the
    // comparison.
    w.Flush();
    return out.bytes;
}

// Builds the same shape as the table's "addresses" member, in list order. An empty list gives an
// empty array, not null, so it compares equal to the default of a case that lists none.
json AddressesOf(const AddressList &list) {
    json got = json::array();
    for (size_t i = 0; i < list.size(); i++) got.push_back({{"name", list[i].name}, {"address", list[i].address}});
    return got;
}

TEST(TypedValues, EveryCaseOfTheTableGetsExactlyItsMembers) {
    const json cases = LoadCases();
    // Without this, a table with no cases would pass.
    ASSERT_GT(cases["values"].size(), 0u);
    TypedValue v;  // one for all, as a reader keeps one: nothing may stay from a case before
    for (const json &c : cases["values"]) {
        const std::string why = c["why"].get<std::string>();
        SCOPED_TRACE(why);
        const ExactCopy text(TextOf(c));
        const bool typed = ParseTypedValue(RowOfKeyword(c["keyword"]), text.view(), c.value("cut", false), v);
        EXPECT_EQ(typed, v.typed);
        const bool wantTime = c.contains("time");
        const bool wantAddresses = c.contains("addresses") || c.contains("addresses_repeat");
        const bool wantValue = c.contains("value");
        // A case that names no time, addresses or value is one the parser must leave untyped.
        EXPECT_EQ(typed, wantTime || wantAddresses || wantValue) << "text: " << text.view().substr(0, 200);
        if (!typed || !(wantTime || wantAddresses || wantValue)) continue;
        if (wantTime) {
            // Both rules leave their result in the time member, so one set of checks serves them.
            ASSERT_TRUE(v.rule == ValueRule::kTime || v.rule == ValueRule::kTraceTime);
            EXPECT_EQ(v.time.ToString(), c["time"].get<std::string>());
            // A case without "timestamp" stands for a time with no zone, for which only the text
            // form is compared.
            EXPECT_EQ(v.time.HasZone(), c.contains("timestamp"));
            if (c.contains("timestamp")) {
                EXPECT_EQ(v.time.Timestamp(), c["timestamp"].get<int64_t>());
            }
        }
        if (wantAddresses) {
            ASSERT_EQ(v.rule, ValueRule::kAddresses);
            json want = c.value("addresses", json::array());
            // The repeated entry is added after any addresses written out in the case; a count of
            // 3 adds three equal copies. The comparison is of arrays, so order and number both
            // matter.
            if (c.contains("addresses_repeat")) {
                for (int i = 0; i < c["addresses_repeat"]["count"].get<int>(); i++)
                    want.push_back(c["addresses_repeat"]["entry"]);
            }
            EXPECT_EQ(AddressesOf(v.addresses), want);
        }
        if (wantValue) {
            ASSERT_EQ(v.rule, ValueRule::kInteger);
            EXPECT_EQ(v.integer, c["value"].get<int64_t>());
        }
    }
}

// The fast paths take the common forms; for every case the general
// parsers beneath them give the same answer.
TEST(TypedValues, TheFastPathsAnswerAsTheGeneralParsersDo) {
    const json cases = LoadCases();
    MailTime fast, general;
    AddressList fastList, generalList;
    size_t times = 0, lists = 0;
    for (const json &c : cases["values"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        const ExactCopy text(TextOf(c));
        const ValueRule rule = RuleOfRow(RowOfKeyword(c["keyword"]));
        if (rule == ValueRule::kTime) {
            const bool a = ParseMailTime(text.view(), fast), b = ParseMailTimeGeneral(text.view(), general);
            EXPECT_EQ(a, b);
            // Compared even when both parsers refuse the text, so a refusal must leave the two
            // reused objects in the same state too.
            EXPECT_EQ(fast.ToString(), general.ToString());
            times += a;
        } else if (rule == ValueRule::kAddresses) {
            const bool a = ParseAddressList(text.view(), fastList), b = ParseAddressListGeneral(text.view(), generalList);
            EXPECT_EQ(a, b);
            EXPECT_EQ(AddressesOf(fastList), AddressesOf(generalList));
            EXPECT_EQ(JsonOf(fastList), JsonOf(generalList));
            lists += a;
        }
    }
    // Agreement alone would also hold if both parsers refused everything, so at least one time and
    // one list must have been accepted.
    EXPECT_GT(times, 0u);
    EXPECT_GT(lists, 0u);
}

// Near misses of every short case (bytes changed, dropped, doubled, cut):
// the fast paths still answer as the general parsers do, names and
// addresses are valid UTF-8, and a time read back from its RFC 3339 form
// is the same time.
TEST(TypedValues, NearMissesOfEveryCaseKeepThePathsAgreed) {
    const json cases = LoadCases();
    static const char kBytes[] = " \t\n<>@.,;:()\"\\=?-+0123456789aZ\xc3\xa9\xff";
    // The fixed seed gives the same edits on every run, so a failure can be repeated. The state
    // runs on from case to case: adding or removing a case changes the edits of those after it. It
    // must not be 0, which the shifts below would keep at 0.
    uint64_t seed = 0x2545F4914F6CDD1Du;
    auto next = [&seed](uint32_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        // Gives 0 to n - 1, so n must be at least 1; the position draw keeps to this for an
        // emptied string by passing size + 1.
        return uint32_t(seed % n);
    };
    MailTime fast, general, again;
    AddressList fastList, generalList;
    for (const json &c : cases["values"]) {
        const std::string original = TextOf(c);
        if (original.empty() || original.size() > 200) continue;
        const ValueRule rule = RuleOfRow(RowOfKeyword(c["keyword"]));
        for (int round = 0; round < 300; round++) {
            // Each round starts from the original again, so a text is never more than three edits
            // away from its case.
            std::string s = original;
            for (uint32_t edits = 1 + next(3); edits > 0; edits--) {
                // The position may be one past the end. For "ab" it is 0, 1 or 2: at 1, doubling
                // gives "abb" and cutting gives "a"; at 2, changing and dropping do nothing,
                // doubling appends a space, and cutting keeps the whole text.
                const size_t at = next(uint32_t(s.size() + 1));
                switch (next(4)) {
                // The - 1 leaves out the literal's terminating zero, so no NUL is drawn.
                case 0: if (at < s.size()) s[at] = kBytes[next(sizeof kBytes - 1)]; break;
                case 1: if (at < s.size()) s.erase(at, 1); break;
                case 2: s.insert(at, 1, at < s.size() ? s[at] : ' '); break;
                case 3: s.resize(at); break;
                }
            }
            const ExactCopy text(s);
            SCOPED_TRACE(c["why"].get<std::string>() + ", changed to: " + s);
            // Trace-time texts go whole through the mail time parsers here, unlike in the test
            // before, since only agreement is asked.
            if (rule == ValueRule::kTime || rule == ValueRule::kTraceTime) {
                const bool a = ParseMailTime(text.view(), fast), b = ParseMailTimeGeneral(text.view(), general);
                ASSERT_EQ(a, b);
                ASSERT_EQ(fast.ToString(), general.ToString());
                if (a) {
                    ASSERT_TRUE(ParseMailTime(fast.ToString(), again));
                    ASSERT_EQ(again.ToString(), fast.ToString());
                    ASSERT_EQ(again.HasZone(), fast.HasZone());
                    if (fast.HasZone()) {
                        ASSERT_EQ(again.Timestamp(), fast.Timestamp());
                    }
                }
            } else if (rule == ValueRule::kAddresses) {
                const bool a = ParseAddressList(text.view(), fastList);
                const bool b = ParseAddressListGeneral(text.view(), generalList);
                ASSERT_EQ(a, b);
                ASSERT_EQ(AddressesOf(fastList), AddressesOf(generalList));
                ASSERT_EQ(JsonOf(fastList), JsonOf(generalList));
                for (size_t i = 0; i < fastList.size(); i++) {
                    // Starts as true so that the name passes only if RepairUtf8 itself reports
                    // that nothing needed repair.
                    bool changed = true;
                    RepairUtf8(fastList[i].name, &changed);
                    ASSERT_FALSE(changed) << "name " << i;
                    RepairUtf8(fastList[i].address, &changed);
                    ASSERT_FALSE(changed) << "address " << i;
                    // An entry may lack a name, but never an address.
                    ASSERT_FALSE(fastList[i].address.empty());
                }
            }
        }
    }
}

TEST(TypedValues, TheDocumentDateIsTheSameWhateverOrderTheFieldsCloseIn) {
    const json cases = LoadCases();
    for (const json &c : cases["document_dates"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        const json &fields = c["fields"];
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "closed last to first" : "closed in document order");
            DocumentDate date;
            TypedValue v;
            for (size_t k = 0; k < fields.size(); k++) {
                // With three fields, reversed visits 2, 1, 0.
                const size_t i = reversed ? fields.size() - 1 - k : k;
                const json &f = fields[i];
                const int row = RowOfKeyword(f["keyword"]);
                // The text is a temporary, gone after this statement, so v must not depend on it
                // when it is offered. The result is ignored: untyped values are offered as well.
                ParseTypedValue(row, f["text"].get<std::string>(), f.value("cut", false), v);
                // Passes the field's place in the document, i, not the closing step k; that is
                // what lets both orders reach the same answer.
                date.Offer(row, i, v);
            }
            if (c["date"].is_null()) {
                EXPECT_FALSE(date.Have());
                continue;
            }
            ASSERT_TRUE(date.Have());
            EXPECT_EQ(FieldRowAt(date.Row()).keyword, c["date"]["keyword"].get<std::string>());
            EXPECT_EQ(date.Time().ToString(), c["date"]["time"].get<std::string>());
            EXPECT_EQ(date.Timestamp(), c["date"]["timestamp"].get<int64_t>());
        }
    }
}

// The table users read lists every keyword once, with the rule the code
// applies.
TEST(TypedValues, TheDocsTableGivesEachKeywordTheRuleTheCodeApplies) {
    std::ifstream in(DEDO_SOURCE_DIR "/docs/typed-values.md");
    ASSERT_TRUE(in);
    std::map<std::string, std::string> documented;
    std::string line;
    while (std::getline(in, line)) {
        // | `MAIL_TO` | addresses | ... |
        if (line.rfind("| `MAIL_", 0) != 0) continue;
        // The keyword starts at index 3, after the bar, space and backtick. For the row above, the
        // closing backtick is at 10 and the bars at 12 and 24, so the rule cell is the 11
        // characters " addresses ", trimmed below.
        const size_t close = line.find('`', 3);
        const size_t bar = line.find('|', close);
        const size_t next = line.find('|', bar + 1);
        ASSERT_NE(next, std::string::npos) << line;
        std::string rule = line.substr(bar + 1, next - bar - 1);
        rule = rule.substr(rule.find_first_not_of(' '));
        rule = rule.substr(0, rule.find_last_not_of(' ') + 1);
        EXPECT_TRUE(documented.emplace(line.substr(3, close - 3), rule).second) << "listed twice: " << line;
    }
    // Catches a documented keyword the code lacks, which the loop below, walking only the code's
    // rows, would not see.
    EXPECT_EQ(int(documented.size()), FieldRowCount());
    for (int row = 0; row < FieldRowCount(); row++) {
        const char *keyword = FieldRowAt(row).keyword;
        // Must come before the lookup below, which would insert an empty rule for a missing
        // keyword.
        ASSERT_TRUE(documented.count(keyword)) << "not in the table: '" << keyword << "'";
        EXPECT_EQ(documented[keyword], ValueRuleName(RuleOfRow(row))) << keyword;
    }
}

}  // namespace
