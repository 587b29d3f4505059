// The tool's own rate on a document in memory, the yardstick of the Python
// benchmark: the host's reader writing the JSON record `dedo json` writes,
// into a sink that drops it, in MB/s of CPU time, fastest of N runs.
//   tool_rate FILE N
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "output/record_writer.h"
#include "read/extract.h"

namespace {

class DropSink : public dedo::host::ByteSink {
public:
    bool Write(const char *, size_t size) override {
        bytes += size;
        return true;
    }
    uint64_t bytes = 0;
};

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tool_rate FILE N\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    dedo::host::FilterApi api;
    std::string error;
    if (!dedo::host::LoadFilter(DEDO_LIBRARY_PATH, api, error)) {
        std::fprintf(stderr, "tool_rate: %s\n", error.c_str());
        return 1;
    }
    double best = 1e100;
    for (int i = 0, n = std::atoi(argv[2]); i < n; i++) {
        const double start = CpuSeconds();
        DropSink out;
        dedo::host::JsonRecordWriter writer(out);
        dedo::host::ReadDocument(api, dedo::host::SourceInput(std::make_shared<dedo::host::MemorySource>(data.data(), data.size())),
                                 dedo::host::ExtractOptions(), writer);
        const double t = CpuSeconds() - start;
        if (t < best) best = t;
        if (out.bytes == 0) return 1;
    }
    std::printf("%.1f\n", double(data.size()) / best / 1e6);
    return 0;
}
