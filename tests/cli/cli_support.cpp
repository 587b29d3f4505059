// The built dedo run as a child process with its input, environment and
// terminal set, its output and status collected; temporary directories.
#include "cli_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

// Environment copies the variables from here and leaves the array itself unchanged.
extern char **environ;

namespace dedo::cli {

namespace fs = std::filesystem;

std::string Tool() { return DEDO_TOOL_PATH; }
std::string Library() { return DEDO_LIBRARY_PATH; }
std::string ToolsOwnLibrary() { return fs::path(Tool()).parent_path().string() + "/" DEDO_LIBRARY_SONAME; }
std::string SourceDir() { return DEDO_SOURCE_DIR; }

std::vector<std::string> Examples() {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(SourceDir() + "/examples"))
        if (e.path().extension() == ".dedo") found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Applies the changes in order to a copy of the tests' own environment. An entry without = is a
// name as a whole, so it only removes; one with = removes and then appends. Of {"A=1", "A=2"} only
// A=2 is left.
static std::vector<std::string> Environment(const std::vector<std::string> &changes) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) env.emplace_back(*e);
    for (const std::string &c : changes) {
        const std::string name = c.substr(0, c.find('='));
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string &v) { return v.compare(0, name.size() + 1, name + "=") == 0; }),
                  env.end());
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

namespace {

// Each Pump call counts this afresh, so a Running that is read several times may live longer than
// one bound.
constexpr int kBoundSeconds = 60;

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    int terminal = -1;  // a terminal's side that nothing is read from: kept open until the end
};

// Starts the program; the caller must reap the pid and close the descriptors. The strings and
// pointer arrays are built before the fork, so the child has none to build. argv and envp point
// into program, args and env, which must stay unchanged until execve.
Child Spawn(const std::vector<std::string> &args, const RunOptions &o) {
    // Pump then sees a failed write and takes it as the end of input. The setting holds for the
    // whole test process and passes through execve to the child.
    signal(SIGPIPE, SIG_IGN);  // a tool that exits early must not end the test
    const std::string program = o.program.empty() ? Tool() : o.program;
    std::vector<std::string> env = Environment(o.env);
    std::vector<char *> argv, envp;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of the program, while the copies that dup2 makes lack the
    // flag and stay. If in[1] leaked into the child, it would hold its own input open and never
    // see the end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    int master = -1;
    std::string slave;
    if (o.terminal || o.terminalInput || o.terminalError) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
        slave = ptsname(master);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        dup2(out[1], 1);
        if (master >= 0) {
            // A new session has no controlling terminal, so the open that follows can make this
            // one the program's.
            setsid();
            const int t = open(slave.c_str(), O_RDWR);
            if (t < 0) _exit(125);
            termios tio;
            tcgetattr(t, &tio);
            tio.c_oflag &= ~tcflag_t(OPOST);  // line feeds as they are
            tcsetattr(t, TCSANOW, &tio);
            if (o.terminal) dup2(t, 1);
            if (o.terminalInput) dup2(t, 0);
            if (o.terminalError) dup2(t, 2);
        }
        if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        // _exit leaves the parent's exit handlers and copied stdio buffers alone. The statuses
        // tell the steps apart: 125 terminal, 126 directory, 127 program.
        _exit(127);
    }
    // While the parent held out[1] or err[1] open, reading the other end would never report the
    // end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Child c;
    c.pid = pid;
    c.in = in[1];
    c.err = err[0];
    c.out = out[0];
    // The terminal has a single master to read, so with both output flags set everything shown
    // arrives as out and the err pipe just ends.
    if (o.terminal) {
        close(out[0]);
        c.out = master;
    } else if (o.terminalError) {
        close(err[0]);
        c.err = master;
    } else {
        c.terminal = master;
    }
    return c;
}

// Reads out and err (and writes input) until both end or, with limit,
// until out has delivered limit bytes.  False past the time bound.
bool Pump(int &outFd, int &errFd, int &inFd, const std::string &input, size_t &written, std::string &out,
          std::string &err, size_t limit = std::string::npos) {
    // One poll loop serves all the streams, because a child blocked on a full output pipe stops
    // reading its input. The descriptors are references: each is closed and set to -1 here when it
    // ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    char buf[65536];
    while ((outFd >= 0 || errFd >= 0) && out.size() < limit) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = pollfd{outFd, POLLIN, 0};
        if (errFd >= 0 && limit == std::string::npos) fds[n++] = pollfd{errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = pollfd{inFd, POLLOUT, 0};
        if (n == 0) break;
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()).count());
        // A poll that times out marks no descriptor; the next round then ends here.
        if (left <= 0) return false;
        const int ready = poll(fds, nfds_t(n), left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) std::abort();
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                // The input may go in pieces, with written as the offset. EAGAIN waits for the
                // next poll; another error, such as a child that closed its input, ends the
                // writing but not the run.
                const ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                if (w < 0 && errno == EAGAIN) continue;
                if (w < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const bool isOut = fds[i].fd == outFd;
            // Takes no byte past the limit, so the rest stays for a later call: with limit 10 and
            // 7 bytes held, at most 3 are read.
            const size_t want = isOut && limit != std::string::npos ? std::min(sizeof buf, limit - out.size())
                                                                      : sizeof buf;
            const ssize_t got = read(fds[i].fd, buf, want);
            if (got > 0) {
                (isOut ? out : err).append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                // A pseudo-terminal whose other side is closed answers EIO.
                close(fds[i].fd);
                (isOut ? outFd : errFd) = -1;
            }
        }
    }
    return true;
}

// Exit status 3 gives 3, and death by SIGKILL gives 128 + 9 = 137. A late child is killed first,
// or waitpid would go on waiting for it.
int Reap(pid_t pid, bool inTime) {
    if (!inTime) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Result Dedo(const std::vector<std::string> &args, const RunOptions &o) {
    Child c = Spawn(args, o);
    // Non-blocking, so that a large input cannot hold Pump in write while the child waits for its
    // output to be read.
    fcntl(c.in, F_SETFL, O_NONBLOCK);
    if (o.input.empty()) {
        close(c.in);
        c.in = -1;
    }
    Result r;
    size_t written = 0;
    const bool inTime = Pump(c.out, c.err, c.in, o.input, written, r.out, r.err);
    for (int fd : {c.in, c.out, c.err})
        if (fd >= 0) close(fd);
    r.status = Reap(c.pid, inTime);
    // Closing the master before the child has ended would hang up the terminal it reads from.
    if (c.terminal >= 0) close(c.terminal);
    return r;
}

Running::Running(const std::vector<std::string> &args, const RunOptions &o) {
    Child c = Spawn(args, o);
    close(c.in);
    pid_ = c.pid;
    out_ = c.out;
    err_ = c.err;
}

Running::~Running() {
    if (pid_ < 0) return;
    for (int fd : {out_, err_})
        if (fd >= 0) close(fd);
    kill(pid_, SIGKILL);
    Reap(pid_, true);
}

std::string Running::Read(size_t n) {
    int none = -1;
    size_t written = 0;
    std::string ignored;
    // out gathers everything read so far, so the limit counts from its start: with 5 bytes held,
    // Read(3) sets 8 and answers bytes 5 to 7. Fewer come at the end of output or past the time
    // bound.
    const size_t before = out.size();
    int errFd = -1;  // standard error is left for Finish
    Pump(out_, errFd, none, std::string(), written, out, ignored, before + n);
    return out.substr(before);
}

void Running::Signal(int sig) { kill(pid_, sig); }

Result Running::Finish() {
    int none = -1;
    size_t written = 0;
    Result r;
    const bool inTime = Pump(out_, err_, none, std::string(), written, out, err);
    r.out = out;
    r.err = err;
    r.status = Reap(pid_, inTime);
    // Keeps the destructor away from this pid: once reaped, it may belong to another process.
    pid_ = -1;
    return r;
}

Unprivileged::Unprivileged(const std::string &dir) {
    if (geteuid() != 0) {
        available = true;
        return;
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) return;
    // The build tree may lie where that user cannot go: a copy of the tool
    // with its library beside it.
    const std::string bin = dir + "/bin";
    fs::create_directories(bin);
    fs::copy_file(Tool(), bin + "/dedo", fs::copy_options::overwrite_existing);
    fs::copy_file(Library(), bin + "/" + DEDO_LIBRARY_SONAME, fs::copy_options::overwrite_existing);
    // A directory from TempDir is open to its owner alone; the other user must pass through both.
    chmod(dir.c_str(), 0755);
    chmod(bin.c_str(), 0755);
    options.program = "/usr/bin/setpriv";
    options.env = {"DEDO_FILTER"};
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", bin + "/dedo"};
    std::vector<std::string> probe = prefix;
    probe.push_back("--version");
    // Having setpriv does not prove that it can switch users here, so a trial run decides.
    available = Dedo(probe, options).status == 0;
}

MountNamespace::MountNamespace() {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return;
    TempDir dir;
    // Root may still be refused a mount, in a container for one, so one is tried. It goes with its
    // namespace when the shell ends.
    available = Run("mount -t tmpfs none \"$1\"", {dir.path()}).status == 0;
}

Result MountNamespace::Run(const std::string &script, const std::vector<std::string> &args, RunOptions o) const {
    // The sh after the script becomes $0, so that args start at $1.
    std::vector<std::string> argv = {"-m", "/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    o.program = "/usr/bin/unshare";
    o.env.push_back("DEDO=" + Tool());
    return Dedo(argv, o);
}

TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dedo-cli-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing out of a destructor.
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string &name, const std::string &bytes) const {
    const std::string p = path_ + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return p;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Mtime(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();
    struct tm tm;
    gmtime_r(&st.st_mtim.tv_sec, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0. The nanoseconds are padded to nine digits, so 5
    // prints as .000000005.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, long(st.st_mtim.tv_nsec));
    return buf;
}

// A final line feed adds no empty line: "a\nb\n" gives 2 lines, "a\n\nb" gives 3, and empty text
// none.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

std::string Base64(const std::string &bytes) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // At most 4 bits wait from the bytes before, so what falls off the top of acc was already
        // written.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) out += a[(acc >> (bits -= 6)) & 63];
    }
    // Fills the leftover bits with zeros up to six. For "M", which is 77, 77 >> 2 = 19 gives T,
    // the 2 bits left give 16, Q, and the padding makes TQ==.
    if (bits > 0) out += a[(acc << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

}  // namespace dedo::cli
