// The result of reading one document, and its renderings for show, text
// and json.  Each rendering is built whole before anything is written.
#ifndef DEDO_HOST_OUTPUT_H
#define DEDO_HOST_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document.h"

namespace dedo::tool {

struct DocumentResult {
    std::string name;                      // as given; "-" is standard input
    std::unique_ptr<DocumentBuilder> doc;  // null when the file could not be read
    uint64_t bytes = 0;
    uint64_t chunks = 0;
    uint64_t maxChars = 0;
    std::vector<std::string> errors;  // reasons, without the file name
};

enum class OutputKind { kShow, kText, kJson };

// header: start with "== NAME" (when several documents are shown).
std::string RenderShow(const DocumentResult &r, bool header);
std::string RenderText(const DocumentResult &r);
// One line of JSON, newline included.
std::string RenderJson(const DocumentResult &r);

constexpr int kJsonSchemaVersion = 1;

}  // namespace dedo::tool

#endif
