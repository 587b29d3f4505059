// dedo: loads the filter as a host does and shows what it reports.  This
// file holds main and the dispatch to the subcommands; the command line is
// command_line.cpp's, each subcommand lives in its own file.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "library_path.h"
#include "serve/serve.h"

using namespace dedo;
using namespace dedo::tool;

namespace {

// Runs the checked command: loads the library (but for fields) and hands over.
int Dispatch(const Checked &c) {
    if (c.run == Run::kFields) return RunFields(c.json);
    const std::string path = c.library.empty() ? DefaultLibraryPath() : c.library;
    host::FilterApi api;
    std::string error;
    if (!host::LoadFilter(path, api, error)) {
        std::fprintf(stderr, "dedo: %s\n", error.c_str());
        return 1;
    }
    // The library stays loaded until exit: nothing of it is in use then.
    switch (c.run) {
    case Run::kInfo: return RunInfo(api, c.json);
    case Run::kTrace: return RunTrace(c.traceFile, c.batch.extract.chunk, api);
    case Run::kServe: return serve::RunServe(c.serve, api);
    case Run::kShow: InstallStopHandlers(); return RunBatch(Command::kShow, c.batch, api);
    case Run::kText: InstallStopHandlers(); return RunBatch(Command::kText, c.batch, api);
    case Run::kJson: InstallStopHandlers(); return RunBatch(Command::kJson, c.batch, api);
    case Run::kHtml: InstallStopHandlers(); return RunBatch(Command::kHtml, c.batch, api);
    case Run::kVerify: InstallStopHandlers(); return RunBatch(Command::kVerify, c.batch, api);
    case Run::kFields: break;
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // A heap arena per thread would hold memory that the documents in
    // flight could use; a few shared ones serve as well.  Buffers of a
    // document are kept in the heap when freed, not given back to the
    // system, so that the next document reuses them without page faults
    // (measured: -j 8 over 2,000 files spent 0.45 s in the kernel before,
    // 0.27 s after, and ran 0.74 s instead of 0.24 s).
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    CommandLine line;
    if (const int status = line.Parse(argc, argv)) return status < 0 ? 0 : status;
    Checked checked;
    std::string why;
    if (!line.Check(checked, why)) {
        std::fprintf(stderr, "dedo %s: %s\nRun with --help for more information.\n", line.command().c_str(),
                     why.c_str());
        return 2;
    }
    return Dispatch(checked);
}
