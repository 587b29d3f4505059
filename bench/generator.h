// Deterministic documents for the benchmarks: mail messages of three kinds
// (text-heavy, field-heavy, UTF-8-heavy) and the well-formed XML twin of
// each, which the general XML parsers read.  The same size and seed always
// give the same bytes, on every platform.
#ifndef DEDO_BENCH_GENERATOR_H
#define DEDO_BENCH_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dedo::bench {

enum class DocKind { kText, kField, kUtf8 };

constexpr DocKind kAllKinds[] = {DocKind::kText, DocKind::kField, DocKind::kUtf8};

const char *KindName(DocKind kind);  // "text", "field", "utf8"
bool KindFromName(const std::string &name, DocKind &kind);

// What a document holds, as the generator wrote it.  A translation of the
// document must report exactly these numbers.
struct DocStats {
    uint64_t fields = 0;      // begin/end pairs, all with a known keyword
    uint64_t paragraphs = 0;  // closing p tags
    uint64_t lineFeeds = 0;   // line feeds outside tags
    uint64_t units = 0;       // characters as 16-bit code units
};

// Whole messages of the given kind, appended until the document holds at
// least size bytes.  Only line feeds end lines (no carriage returns, no
// tabs), text holds no raw "<", "&" or ">", and every character fits in 16
// bits, so the filter and an XML parser see exactly the same content.
std::string Generate(DocKind kind, size_t size, uint64_t seed = 1, DocStats *stats = nullptr);

// The document inside a root element: well-formed XML with the same text.
std::string XmlTwin(const std::string &doc);

}  // namespace dedo::bench

#endif
