// dedo serve: the document reader as an HTTP/1.1 service.  The options with
// their defaults, the subcommand's command line, and the entry point.
#ifndef DEDO_TOOL_SERVE_SERVE_H
#define DEDO_TOOL_SERVE_SERVE_H

#include <cstdint>
#include <string>

#include "library/filter_api.h"

namespace CLI {
class App;
}

namespace dedo::tool::serve {

struct ServeOptions {
    std::string listen = "127.0.0.1:8080";  // ADDR:PORT; port 0 lets the system choose
    unsigned jobs = 0;                      // documents read at once; 0: one per core
    int queue = -1;                         // documents waiting beyond them; -1: twice jobs
    uint64_t maxBody = uint64_t(64) << 20;  // bytes of a request body
    double headerTimeout = 10;              // seconds for the request line and headers
    uint64_t minRate = 16 << 10;            // bytes per second a body comes and a response goes, at least
    double idleTimeout = 15;                // seconds a kept-alive connection may wait for its next request
    unsigned maxConnections = 256;          // open connections; more wait in the system's backlog
    double grace = 30;                      // seconds the requests in flight get after SIGTERM
    std::string spoolDir;                   // for bodies and records past their memory; default $TMPDIR, else /tmp
};

// Adds the serve subcommand and its options to app.
CLI::App *AddServeCommand(CLI::App &app, ServeOptions &options);

// Runs the service until SIGTERM or SIGINT; answers the exit status.
int RunServe(const ServeOptions &options, const host::FilterApi &api);

}  // namespace dedo::tool::serve

#endif
