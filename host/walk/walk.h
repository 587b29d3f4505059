// The walk of the paths a batch is given, for the dedo tool and the Python
// package alike: a directory is walked depth first in name order (with
// recursive), anything else is passed on as named.  The walk goes on past
// what it cannot read, and each such place is an entry of its own that
// carries the record's error.  Entries come one at a time, so that a
// caller can read while it walks; a walk holds one open directory and its
// sorted names per level.
#ifndef DEDO_HOST_WALK_H
#define DEDO_HOST_WALK_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "walk/globs.h"
#include "record/record.h"

namespace dedo::host {

struct WalkOptions {
    bool recursive = true;  // walk directories; else every path is passed on as named
    // Follow symbolic links to directories.  A link back to a directory
    // above it is a loop, reported and not entered, and a directory or
    // file reached again by another path is skipped and counted: links
    // that fan out cannot make the walk grow past the tree's own size.
    bool follow = false;
    std::vector<std::string> include, exclude;  // globs (globs.h)
    // Directories not entered wherever the walk meets them (the tool's
    // output directory), known by device and inode; a path that names
    // nothing yet is left out.
    std::vector<std::string> skip;
    bool dashIsStandardInput = true;  // "-" is passed on unlooked at
};

struct WalkEntry {
    enum Kind : uint8_t {
        kNamed,   // a path as given that is not a directory walked: read as named
        kFile,    // a regular file met in a walk
        kFailed,  // could not be listed or is no file to read: error says why
    } kind = kNamed;
    std::string path;  // to open
    std::string rel;   // below the walked directory; the path as given for kNamed
    RecordError error{ErrorCode::kOpenError, std::string()};
    // A regular file's size and modification time, as listed.
    bool regular = false;
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    uint32_t mtimeNanoseconds = 0;
    bool walked() const { return kind != kNamed; }
};

class Walker {
public:
    Walker(std::vector<std::string> paths, WalkOptions options);
    ~Walker();
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    // The next entry; false once every path is done, or a stop was
    // requested (stop.h) before it.
    bool Next(WalkEntry &entry);
    // Under follow, directories and files reached again and skipped.
    size_t reachedTwice() const { return reachedTwice_; }
    bool stopped() const { return stopped_; }

private:
    struct Id {
        dev_t dev;
        ino_t ino;
        bool operator<(const Id &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
        bool operator==(const Id &o) const { return dev == o.dev && ino == o.ino; }
    };
    struct Level;

    void Operand(const std::string &path, WalkEntry &entry, bool &have);
    void Enter(int fd, const std::string &path, const std::string &rel, const Id &id, WalkEntry &entry, bool &have);
    // One name of the innermost directory: sets entry when it gives one.
    void Name(Level &level, const std::string &name, WalkEntry &entry, bool &have);
    bool FirstTime(const Id &id);
    bool Skipped(const Id &id) const;

    std::vector<std::string> paths_;
    size_t nextPath_ = 0;
    WalkOptions o_;
    PathFilter filter_;
    std::vector<Id> skip_;
    std::vector<std::unique_ptr<Level>> levels_;  // the open directories, outermost first
    std::set<Id> reached_;                         // under follow, for the current path
    size_t reachedTwice_ = 0;
    bool stopped_ = false;
};

}  // namespace dedo::host

#endif
