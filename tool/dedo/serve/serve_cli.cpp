// The command line of dedo serve: its options, their defaults and their
// bounds, added to the tool's parser.
#include <CLI/CLI.hpp>

#include <string>

#include "../command_line.h"
#include "../commands.h"
#include "files/file_object.h"
#include "serve.h"

namespace dedo::tool::serve {

// Binds each option by reference to a field of o, so o must outlive the parse, and a field whose
// option is absent keeps its initialiser from ServeOptions. Values are checked one by one during
// parsing; what depends on the machine or on another option is left to RunServe and
// Server::Listen.
CLI::App *AddServeCommand(CLI::App &app, ServeOptions &o) {
    CLI::App *s = app.add_subcommand(
        "serve", "an HTTP service: PUT or POST a document to /json for its record or /text for its text; GET "
                 "/health, /metrics, /fields and /info");
    auto seconds = [](double max) { return CLI::Range(0.001, max); };
    // Taken as plain text: Server::Listen splits it at the last colon, so [::1]:8080 works, and a
    // bad address fails at start, not as a usage error.
    s->add_option("--listen", o.listen,
                  "the address and port to listen on; port 0 lets the system choose (the address taken is "
                  "logged); another address than 127.0.0.1 only when named")
        ->type_name("ADDR:PORT")
        ->default_str(o.listen);
    AddJobsOption(s, o.jobs, "documents read at once", "");
    // The range keeps -1 from being typed; it stays the mark of an absent option, which RunServe
    // turns into twice the jobs (8 jobs, queue 16).
    s->add_option("--queue", o.queue,
                  "documents that may wait for a reader beyond those; more are answered 503 before their body "
                  "is read (default: twice --jobs)")
        ->type_name("N")
        ->check(CLI::Range(0, 65536));
    // The transform runs before the check, so the range sees bytes: 64MiB becomes 67108864.
    // default_str only feeds the help and must be kept equal to the initialiser.
    s->add_option("--max-body", o.maxBody,
                  "the largest request body; a larger one is answered 413 before it is read (4 GiB - 1 byte at "
                  "most, the largest document the filter reads)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(uint64_t(0), host::kMaxFileSize))
        ->default_str("64MiB");
    s->add_option("--header-timeout", o.headerTimeout,
                  "seconds a client has for the request line and headers (408 and closed past them), and the "
                  "allowance of its body and response")
        ->type_name("SECONDS")
        ->check(seconds(3600))
        ->default_str("10");
    // At least 1, because deadlines divide by it: a 1 MiB response at 16 KiB/s gets 10 + 64 = 74
    // s.
    s->add_option("--min-body-rate", o.minRate,
                  "bytes per second at which, past that allowance, a body must come and a response be taken; "
                  "a slower body is answered 408, a slower reader closed")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 40))
        ->default_str("16KiB");
    s->add_option("--idle-timeout", o.idleTimeout, "seconds a kept-alive connection may wait for its next request")
        ->type_name("SECONDS")
        ->check(seconds(86400))
        ->default_str("15");
    // With 0, Accept would pause at once, and only a closing connection resumes it.
    s->add_option("--max-connections", o.maxConnections,
                  "connections open at once; more wait in the system's backlog until one closes")
        ->type_name("N")
        ->check(CLI::Range(1u, 1u << 20))
        ->default_str("256");
    // Has its own range because 0 is valid here: the cut then follows the signal at once.
    s->add_option("--grace", o.grace,
                  "seconds the requests in flight get to finish after SIGTERM or SIGINT; then they are cut")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0))
        ->default_str("30");
    // RunServe exports it as TMPDIR; empty leaves the environment as it is.
    s->add_option("--spool-dir", o.spoolDir,
                  "where bodies and records past their share of memory go, in files without a name (default: "
                  "$TMPDIR, else /tmp)")
        ->type_name("DIR");
    return s;
}

}  // namespace dedo::tool::serve
