// "dedo json": one object per document, on one line.
#include <nlohmann/json.hpp>

#include "output.h"

namespace dedo::tool {

using Json = nlohmann::ordered_json;

// The return after the switch covers a value outside the three cases, which then reads as "end".
static const char *CloseName(Mark::Close c) {
    switch (c) {
    case Mark::kPaired: return "end";
    case Mark::kNoEnd: return "no_end";
    case Mark::kBegunAgain: return "begun_again";
    }
    return "end";
}

// ordered_json writes keys in the order they are first assigned, so moving a line here changes the
// output. A result without a document gives schema_version, file and errors.
std::string RenderJson(const DocumentResult &r) {
    Json j;
    j["schema_version"] = kJsonSchemaVersion;
    j["file"] = r.name;
    if (r.doc) {
        const DocumentBuilder &d = *r.doc;
        // Both start as explicit arrays: a default Json is null, so a document with no marks would
        // otherwise print null instead of [].
        Json fields = Json::array();
        Json orphanEnds = Json::array();
        for (const Mark &m : d.marks) {
            // An end without a begin has no text or ids to report, so its number alone goes to the
            // second array.
            if (m.kind == Mark::kEndWithoutBegin) {
                orphanEnds.push_back(m.number);
                continue;
            }
            Json f;
            f["number"] = m.number;
            // A null keyword becomes JSON null through its own branch, because building a string
            // from a null pointer is undefined.
            f["keyword"] = m.keyword != nullptr ? Json(m.keyword) : Json(nullptr);
            f["first_id"] = m.firstIdSeen ? Json(m.firstId) : Json(nullptr);
            f["second_id"] = m.secondId;
            f["text"] = m.text;
            f["cut"] = m.cut;
            f["closed_by"] = CloseName(m.close);
            fields.push_back(std::move(f));
        }
        j["fields"] = std::move(fields);
        j["ends_without_begin"] = std::move(orphanEnds);
        j["text"] = d.full.utf8;
        j["text_cut"] = d.full.cut;
        j["chunks"] = r.chunks;
        Json counts;
        counts["bytes"] = r.bytes;
        counts["characters"] = d.characters;
        counts["breaks"] = d.breaks;
        counts["fields"] = d.fieldBegins;
        counts["replaced_characters"] = d.replaced;
        counts["ends_without_begin"] = d.endsWithoutBegin;
        counts["begins_without_end"] = d.beginsWithoutEnd;
        counts["begun_again"] = d.begunAgain;
        counts["marks_not_kept"] = d.marksDropped;
        j["counts"] = std::move(counts);
    }
    // Set outside the block above, so a result with no document still says why.
    j["errors"] = r.errors;
    // Text built from the filter's calls is valid UTF-8 by construction;
    // file names and messages may not be, and are repaired here.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace dedo::tool
