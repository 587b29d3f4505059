// Running the built dedo as a process, the way a user does, and temporary
// directories for the files it reads.
#ifndef DEDO_TESTS_CLI_SUPPORT_H
#define DEDO_TESTS_CLI_SUPPORT_H

#include <string>
#include <vector>

namespace dedo::cli {

struct Result {
    int status = -1;  // exit status; 128 + signal when killed by one
    std::string out, err;
};

struct RunOptions {
    std::string input;             // written to standard input
    std::vector<std::string> env;  // "NAME=value" to set, "NAME" to remove
    std::string program;           // default: the built dedo
    std::string dir;               // working directory, default unchanged
};

Result Dedo(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

inline RunOptions WithInput(std::string input) {
    RunOptions o;
    o.input = std::move(input);
    return o;
}
inline RunOptions WithEnv(std::vector<std::string> env) {
    RunOptions o;
    o.env = std::move(env);
    return o;
}
inline RunOptions InDir(std::string dir) {
    RunOptions o;
    o.dir = std::move(dir);
    return o;
}

// The built tool, the built library, the source tree's examples.
std::string Tool();
std::string Library();
std::string SourceDir();
// Every examples/*.dedo, in name order.
std::vector<std::string> Examples();

// A fresh directory, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes bytes to path()/name (subdirectories made as needed) and
    // answers the full path.
    std::string Write(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
// A file's modification time as records give it: RFC 3339 in UTC with
// nanoseconds.
std::string Mtime(const std::string &path);
std::vector<std::string> Lines(const std::string &text);
std::string Base64(const std::string &bytes);

}  // namespace dedo::cli

#endif
