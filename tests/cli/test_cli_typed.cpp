// The case table of typed values (tests/values/typed_values.json) through
// dedo json: every value as a field of one document gets exactly the
// typed members the table gives it, and each document of the date cases
// gets its date.  Values of bytes that are not UTF-8 are left out: the
// filter hands them on repaired (U+FFFD), so they are other values there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "../values/typed_cases.h"
#include "cli_support.h"

namespace dedo::cli {
namespace {

using Json = nlohmann::json;

// A value as the text of a field in the markup.
std::string Markup(const std::string &keyword, const std::string &text, bool end = true) {
    std::string out = "<begin_tag type=\"" + keyword + "\"/>";
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out + (end ? "<end_tag/>\n" : "");
}

Json TypedMembersOfField(const Json &field) {
    Json m = Json::object();
    for (const char *key : {"time", "timestamp", "addresses", "value"})
        if (field.contains(key)) m[key] = field[key];
    return m;
}

TEST(Typed, EveryCaseOfTheTableThroughTheTool) {
    const Json cases = dedo::cases::LoadCases(SourceDir());
    ASSERT_FALSE(cases.is_null());
    TempDir dir;
    std::string doc;
    std::vector<const Json *> used;
    for (const Json &c : cases["values"]) {
        if (c.contains("text_base64")) continue;
        // Cut values are read on their own below.
        if (c.value("cut", false)) continue;
        doc += Markup(c["keyword"], dedo::cases::TextOf(c));
        used.push_back(&c);
    }
    Result r = Dedo({"json", "--no-text", dir.Write("values.dedo", doc)});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json record = Json::parse(r.out);
    ASSERT_EQ(record["fields"].size(), used.size());
    for (size_t i = 0; i < used.size(); i++) {
        SCOPED_TRACE((*used[i])["why"].get<std::string>());
        EXPECT_EQ(TypedMembersOfField(record["fields"][i]), dedo::cases::TypedMembersOf(*used[i]));
    }

    // A value cut by --max-field-chars, or by the document's end, has none.
    for (const Json &c : cases["values"]) {
        if (!c.value("cut", false)) continue;
        const std::string text = dedo::cases::TextOf(c);
        for (const std::vector<std::string> &how :
             {std::vector<std::string>{"--max-field-chars", std::to_string(text.size() - 1)}, {}}) {
            std::vector<std::string> args = {"json", "--no-text"};
            args.insert(args.end(), how.begin(), how.end());
            args.push_back(dir.Write("cut.dedo", Markup(c["keyword"], text, !how.empty())));
            Result cut = Dedo(args);
            ASSERT_EQ(cut.status, 0) << cut.err;
            EXPECT_EQ(TypedMembersOfField(Json::parse(cut.out)["fields"][0]), Json::object()) << c["why"];
        }
    }
}

// A value that JSON escapes to more than a rule parses, though itself
// shorter: typed from all of it (a name of 30,000 quotes, each written
// \" and escaped to \\\").
TEST(Typed, AValueLongOnlyOnceEscapedIsTypedWhole) {
    TempDir dir;
    std::string name;
    for (int i = 0; i < 30000; i++) name += "\\\"";
    Result r = Dedo({"json", "--no-text", dir.Write("quotes.dedo", Markup("MAIL_TO", "\"" + name + "\" <a@b.test>"))});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json field = Json::parse(r.out)["fields"][0];
    ASSERT_TRUE(field.contains("addresses"));
    EXPECT_EQ(field["addresses"][0]["name"], std::string(30000, '"'));
    EXPECT_EQ(field["addresses"][0]["address"], "a@b.test");
}

TEST(Typed, TheDocumentsDateOfEveryCase) {
    const Json cases = dedo::cases::LoadCases(SourceDir());
    TempDir dir;
    for (const Json &c : cases["document_dates"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        // A cut field is written last without its end: the document's end
        // cuts it.  (The date takes the keywords' order, not the fields'.)
        std::string doc, last;
        int cut = 0;
        for (const Json &f : c["fields"]) {
            if (f.value("cut", false)) {
                cut++;
                last = Markup(f["keyword"], f["text"], false);
            } else {
                doc += Markup(f["keyword"], f["text"]);
            }
        }
        ASSERT_LE(cut, 1);
        Result r = Dedo({"json", "--no-text", dir.Write("date.dedo", doc + last)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Json::parse(r.out)["date"], c["date"]);
    }
}

}  // namespace
}  // namespace dedo::cli
