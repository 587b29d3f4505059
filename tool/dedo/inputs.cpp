// The batch's documents: the lists of --files-from read (a stop ends the
// wait for them), and the paths named and walked taken in order.
#include "inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files/stop.h"

namespace dedo::tool {

namespace {

// The names in a list: one a line (a carriage return before the line
// feed dropped), or ending in NUL with -0; empty names are skipped.
bool ReadList(const BatchOptions &o, std::vector<std::string> &names) {
    int fd = 0;
    if (o.filesFrom != "-") {
        // Without waiting for a FIFO's writer: the reads wait, and a stop ends them.
        fd = open(o.filesFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            std::fprintf(stderr, "dedo: %s: cannot open the list of files: %s\n", DisplayName(o.filesFrom).c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    std::string all;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = host::ReadUnlessStopped(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            ok = false;  // stopped: the batch says so
            break;
        }
        if (n < 0) {
            std::fprintf(stderr, "dedo: %s: cannot read the list of files: %s\n", DisplayName(o.filesFrom).c_str(),
                         std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        all.append(buf, size_t(n));
    }
    if (fd != 0) close(fd);
    const char end = o.null ? '\0' : '\n';
    size_t from = 0;
    while (from < all.size()) {
        size_t to = all.find(end, from);
        if (to == std::string::npos) to = all.size();
        std::string name = all.substr(from, to - from);
        if (!o.null && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        from = to + 1;
    }
    return ok;
}

}  // namespace

int CollectInputs(const BatchOptions &o, Collected &inputs) {
    std::vector<std::string> paths = o.files;
    if (!o.filesFrom.empty()) {
        std::vector<std::string> names;
        if (!ReadList(o, names)) return 1;
        // Standard input once at most, as on the command line: a second
        // reading of it would be an empty document.
        size_t stdinUses = o.filesFrom == "-" ? 1 : 0;
        for (const std::string &f : o.files) stdinUses += f == "-";
        for (const std::string &n : names) stdinUses += n == "-";
        if (stdinUses > 1) {
            std::fprintf(stderr,
                         "dedo: %s: standard input can be read only once (the list names - where it is read already)\n",
                         DisplayName(o.filesFrom).c_str());
            return 2;
        }
        paths.insert(paths.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    }
    host::WalkOptions w;
    w.recursive = o.recursive;
    w.follow = o.follow;
    w.include = o.include;
    w.exclude = o.exclude;
    if (!o.outputDir.empty()) w.skip.push_back(o.outputDir);
    inputs.operands = paths;
    host::Walker walker(std::move(paths), std::move(w));
    Item item;
    while (walker.Next(item)) inputs.items.push_back(std::move(item));
    inputs.reachedTwice = walker.reachedTwice();
    return walker.stopped() ? 1 : 0;
}

}  // namespace dedo::tool
