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
    bool terminal = false;         // standard output is a pseudo-terminal
    // Standard input, or standard error, is one (the same one); what the
    // terminal shows is read as standard output when that is the
    // terminal too, else as standard error.
    bool terminalInput = false, terminalError = false;
};

// Runs dedo to its end, at most a minute; one that runs longer is killed
// (status 128 + 9).
Result Dedo(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

// A dedo running while the test goes on; killed, if it still runs, when
// the object goes.  Its standard input is empty.
class Running {
public:
    explicit Running(const std::vector<std::string> &args, const RunOptions &options = RunOptions());
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    // Reads standard output until n bytes (or its end) have come.
    std::string Read(size_t n);
    void Signal(int signal);
    int pid() const { return pid_; }
    // Reads the rest of both outputs and waits for the end (a minute at most).
    Result Finish();

private:
    int pid_ = -1, out_ = -1, err_ = -1;
    std::string out, err;
};

// How to run dedo as an unprivileged user when the tests run as root: a
// copy of the tool and its library in dir (which that user can reach),
// run through setpriv.  Empty args when that cannot be done here (the test
// then skips); otherwise prepend prefix to the tool's arguments and use o.
struct Unprivileged {
    explicit Unprivileged(const std::string &dir);
    bool available = false;
    std::vector<std::string> prefix;
    RunOptions options;
};

// A shell script run in a mount namespace of its own (unshare -m), where
// it may mount a small tmpfs or cover /proc without touching the machine's
// mounts; $DEDO is the built tool, and args are "$@".  available is false
// where that cannot be done (not root, no unshare): the test then skips.
struct MountNamespace {
    MountNamespace();
    bool available = false;
    Result Run(const std::string &script, const std::vector<std::string> &args = {},
               RunOptions options = RunOptions()) const;
};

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
// The library the built tool loads by default: the build's link to
// Library(), beside the tool.
std::string ToolsOwnLibrary();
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
