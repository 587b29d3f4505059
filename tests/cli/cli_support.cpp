#include "cli_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace dedo::cli {

namespace fs = std::filesystem;

std::string Tool() { return DEDO_TOOL_PATH; }
std::string Library() { return DEDO_LIBRARY_PATH; }
std::string SourceDir() { return DEDO_SOURCE_DIR; }

std::vector<std::string> Examples() {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(SourceDir() + "/examples"))
        if (e.path().extension() == ".dedo") found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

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

Result Dedo(const std::vector<std::string> &args, const RunOptions &o) {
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
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    Result r;
    size_t written = 0;
    int inFd = in[1];
    if (o.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = pollfd{out[0], POLLIN, 0};
        if (errOpen) fds[n++] = pollfd{err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = pollfd{inFd, POLLOUT, 0};
        if (poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, o.input.data() + written, o.input.size() - written);
                if (w > 0) written += size_t(w);
                if (w < 0 && errno == EAGAIN) continue;
                if (w < 0 || written == o.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == out[0] ? r.out : r.err).append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                if (fds[i].fd == out[0]) outOpen = false;
                else errOpen = false;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dedo-cli-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string &name, const std::string &bytes) const {
    const std::string p = path_ + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return p;
}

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
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, long(st.st_mtim.tv_nsec));
    return buf;
}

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
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) out += a[(acc >> (bits -= 6)) & 63];
    }
    if (bits > 0) out += a[(acc << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

}  // namespace dedo::cli
