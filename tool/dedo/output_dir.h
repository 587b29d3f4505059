// --output-dir: one NAME.json per document under a directory, written
// atomically (named only once it is complete), at a path that mirrors the
// input's and never leaves the directory; and --resume's test of whether a
// document's record is already there.
#ifndef DEDO_TOOL_OUTPUT_DIR_H
#define DEDO_TOOL_OUTPUT_DIR_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/spool.h"
#include "inputs.h"
#include "record/record.h"

namespace dedo::tool {

// The longest name a record may have: a temporary name beside it is
// "." + NAME + "." + six characters, and must fit the 255 bytes of a name.
constexpr size_t kNameMax = 255;
constexpr size_t kTempNameExtra = 8;
constexpr size_t kRecordNameMax = kNameMax - kTempNameExtra;

// The record's path under the directory for each item, in order.  The path
// is the input's, relative to the walked root for files met in a walk, as
// given otherwise, with the extension (".json", or ".html") added; "." and empty components are dropped,
// "a/.." is nothing, a ".." that would climb out becomes "__", an absolute
// path loses its leading "/", and standard input is "standard-input".
// Where the last component, NAME.json, is longer than kRecordNameMax, or
// the path is that of another input's record (or one of its directories),
// the last component is NAME cut to fit + "~" + the first 12 hex digits of
// the SHA-256 of the input's full path + ".json".  The names depend on the
// set of inputs, not on their order.
std::vector<std::string> MapOutputNames(const std::vector<Item> &items, const std::string &extension = ".json");

// What --prune needs to know of the batch.
struct PruneInputs {
    std::vector<std::string> operands;  // the paths given
    std::set<std::string> inputs;       // every document's path
    std::vector<std::string> failed;    // the places the walk could not read
};

class OutputDir {
public:
    ~OutputDir();
    // Opens the directory, making it if need be, and sees once whether a
    // file without a name can be named there (through /proc/self/fd).
    bool Open(const std::string &path, std::string &error);

    // A record being written; Commit gives it its name, and a record not
    // committed leaves nothing behind.
    class Pending : public host::ByteSink {
    public:
        ~Pending() override;
        bool Write(const char *data, size_t size) override;
        bool Commit();

    private:
        friend class OutputDir;
        int dir_ = -1, fd_ = -1;
        bool anonymous_ = false;
        std::string name_, temp_;
    };
    std::unique_ptr<Pending> Create(const std::string &name, std::string &error) const;

    // Whether name holds a complete record without errors of the input
    // with these facts (same name, size and modification time), read with
    // these options.
    bool Complete(const std::string &name, const host::InputFacts &facts, const host::RecordOptions &options) const;

    // --prune: removes the records of inputs that are gone, and the
    // directories that this leaves empty.  A record is removed only when
    // it is a NAME.json file (not a link, not a temporary name) that begins
    // as a record with its file, that file is one of the operands or lies
    // under one, its name is the one the naming rule gives that file (plain
    // or hashed), the file is none of this batch's inputs, lies under no
    // place the walk could not read, and is not there.  Answers the count
    // removed, or -1 with error when the directory cannot be read.
    long Prune(const PruneInputs &in, std::string &error) const;

private:
    long PruneIn(int dir, const std::string &rel, const PruneInputs &in) const;
    // The directory that holds name, made as needed; links are not followed.
    int Parent(const std::string &name, bool make, std::string &base, std::string &error) const;
    int fd_ = -1;
    bool anonymous_ = false;  // records are written unnamed and linked in through /proc
};

}  // namespace dedo::tool

#endif
