// "dedo trace FILE": every call between the host and the filter, in order.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "drive/driver.h"
#include "trace.h"

namespace dedo::tool {

// Prints a log of one document's run through the filter to standard output: a header line, the
// binding call, then what the driver reports to the sink while it reads chunk after chunk. The
// TraceSink must exist before the binding call and the Driver, since both write to it. Errors go
// to standard error, apart from the trace, and make the exit status 1.
int RunTrace(const std::string &name, const host::ChunkPolicy &policy, const host::FilterApi &api) {
    std::string error;
    const host::Input in = host::OpenInput(name);
    if (in.source == nullptr) {
        std::fprintf(stderr, "dedo: %s: %s\n", DisplayName(name).c_str(), in.error.message.c_str());
        return 1;
    }
    const std::shared_ptr<host::ByteSource> &file = in.source;
    TraceSink trace(stdout);
    trace.Line("# trace of " + DisplayName(name) + ": " + std::to_string(file->size()) + " bytes, chunks " +
               policy.Describe() + ", library " + api.path);

    // The library was bound when it was loaded; bind once more so that the
    // trace shows the call.
    VwEntry table[DEDO_ENTRIES_MAX] = {};
    char version[16];
    std::snprintf(version, sizeof version, "0x%x", unsigned(host::kInterfaceVersion));
    trace.EntryEnter(std::string("VwGetRtns(table, ") + version + ")");
    VwEntry *answer = api.getRtns(table, host::kInterfaceVersion);
    trace.EntryLeave(answer == table ? "table" : "another address");

    host::FileObject fo(file);
    bool ok = true;
    {
        // The block ends the driver's life before the read error is looked at and standard output
        // is flushed.
        host::Driver d(api, fo, trace, policy);
        ok = d.Begin(error);
        // For 100 bytes the limit is 116, so a count of 117 chunks ends a loop that would
        // otherwise never stop.
        const uint64_t limit = file->size() + 16;
        while (ok) {
            const int16_t rc = d.Read();
            // Saving comes before the test of rc, so the position after the last chunk is traced
            // too.
            d.Save();
            if (rc != DEDO_CHUNK_DONE) break;
            if (d.chunks > limit) {
                error = "the filter made no progress";
                ok = false;
            }
        }
    }
    if (!ok) std::fprintf(stderr, "dedo: %s: %s\n", DisplayName(name).c_str(), error.c_str());
    // A read error fails the run even when the loop ended normally.
    if (fo.readErrno != 0) {
        std::fprintf(stderr, "dedo: %s: read error: %s\n", DisplayName(name).c_str(), std::strerror(fo.readErrno));
        ok = false;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "dedo: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace dedo::tool
