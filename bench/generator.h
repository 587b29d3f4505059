// Deterministic documents for the benchmarks: mail messages of four kinds
// (text-heavy, field-heavy, UTF-8-heavy, and UTF-8 with characters beyond
// U+FFFF) and the well-formed XML twin of each, which the general XML
// parsers read.  The same size and seed always
// give the same bytes, on every platform.
#ifndef DEDO_BENCH_GENERATOR_H
#define DEDO_BENCH_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dedo::bench {

enum class DocKind { kText, kField, kUtf8, kAstral };

constexpr DocKind kAllKinds[] = {DocKind::kText, DocKind::kField, DocKind::kUtf8, DocKind::kAstral};

const char *KindName(DocKind kind);  // "text", "field", "utf8", "astral"
bool KindFromName(const std::string &name, DocKind &kind);

// What a document holds, as the generator wrote it.  A translation of the
// document must report exactly these numbers.
struct DocStats {
    uint64_t fields = 0;      // begin/end pairs, all with a known keyword
    uint64_t paragraphs = 0;  // closing p tags
    uint64_t lineFeeds = 0;   // line feeds outside tags
    uint64_t units = 0;       // characters as UTF-16 code units
};

// Whole messages of the given kind, appended until the document holds at
// least size bytes.  Only line feeds end lines (no carriage returns, no
// tabs), text holds no raw "<", "&" or ">", and all of it is valid UTF-8,
// so the filter and an XML parser see exactly the same content.  In the
// astral kind about one character in ten lies beyond U+FFFF (emoji, CJK
// Extension B) and counts as two units.
std::string Generate(DocKind kind, size_t size, uint64_t seed = 1, DocStats *stats = nullptr);

// The document inside a root element: well-formed XML with the same text.
std::string XmlTwin(const std::string &doc);

}  // namespace dedo::bench

#endif
