// How to write a record's strings and numbers: the reference host's JSON
// writer against nlohmann-json's serializer and {fmt}, on the text of the
// text-heavy and field-heavy documents (the strings dedo json writes most)
// and on the counts and identifiers of fields (the numbers).
//
//   bench_json [benchmark flags]      MB/s of input for each way
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>
#include <vector>

#include "generator.h"
#include "library/filter_api.h"
#include "output/json_writer.h"
#include "read/extract.h"
#include "record/document.h"

using namespace dedo;

namespace {

// The text as the reader hands it to a writer, in its pieces.
const std::string &TextOf(bench::DocKind kind) {
    static std::string texts[3];
    std::string &t = texts[int(kind)];
    if (t.empty()) {
        host::FilterApi api;
        std::string error;
        if (!host::LoadFilter(DEDO_LIBRARY_PATH, api, error)) std::abort();
        host::DocumentBuilder b;
        host::ReadDocument(api, host::SourceInput(std::make_shared<host::MemorySource>(
                                    bench::Generate(kind, size_t(4) << 20, 1, nullptr))),
                           host::ExtractOptions(), b);
        t = b.doc.text;
    }
    return t;
}

class Discard : public host::ByteSink {
public:
    bool Write(const char *, size_t size) override {
        bytes += size;
        return true;
    }
    size_t bytes = 0;
};

void Escape(benchmark::State &state, bench::DocKind kind, int how) {
    const std::string &text = TextOf(kind);
    std::string out;
    for (auto _ : state) {
        switch (how) {
        case 0: {  // the host's writer
            Discard sink;
            host::JsonWriter w(sink);
            w.String(text);
            w.Flush();
            benchmark::DoNotOptimize(sink.bytes);
            break;
        }
        case 1:  // nlohmann-json
            out = nlohmann::json(text).dump();
            benchmark::DoNotOptimize(out.data());
            break;
        case 2:  // {fmt}'s debug format: escapes, though not as JSON does
            out = fmt::format("{:?}", text);
            benchmark::DoNotOptimize(out.data());
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Numbers as a field's members have them: a mix of small counts and
// identifiers of five or six digits.
void Numbers(benchmark::State &state, int how) {
    std::vector<uint64_t> values;
    for (uint64_t i = 0; i < 4096; i++) values.push_back(i % 3 == 0 ? i % 40 : 0x13600 + i * 37);
    char buf[32];
    std::string out;
    for (auto _ : state) {
        size_t n = 0;
        for (uint64_t v : values) {
            switch (how) {
            case 0: n += size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf); break;
            case 1: n += fmt::format_int(v).size(); break;
            case 2: n += nlohmann::json(v).dump().size(); break;
            }
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}

const char *const kWays[] = {"host", "nlohmann", "fmt"};

}  // namespace

int main(int argc, char **argv) {
    for (int how = 0; how < 3; how++) {
        benchmark::RegisterBenchmark((std::string("escape/text/") + kWays[how]).c_str(), Escape, bench::DocKind::kText,
                                     how);
        benchmark::RegisterBenchmark((std::string("escape/field/") + kWays[how]).c_str(), Escape,
                                     bench::DocKind::kField, how);
    }
    const char *const numbers[] = {"to_chars", "fmt", "nlohmann"};
    for (int how = 0; how < 3; how++)
        benchmark::RegisterBenchmark((std::string("numbers/") + numbers[how]).c_str(), Numbers, how);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
