// Record names under --output-dir, writing a record whole or not at all,
// and --resume's look at a record already there.
#include "output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "encoding/sha256.h"
#include "files/fd_io.h"
#include "output/json_writer.h"
#include "record/record.h"

namespace dedo::tool {

namespace {

std::vector<std::string> Components(const std::string &path) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const std::string c = path.substr(from, to - from);
        from = to + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!out.empty() && out.back() != "__")
                out.pop_back();
            else
                out.push_back("__");
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// The record's name for a path (the input's below the walked root, or as given).
std::string MappedPath(const std::string &path, const std::string &extension = ".json") {
    const std::vector<std::string> parts = Components(path);
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : "/") + p;
    return (s.empty() ? std::string("unnamed") : s) + extension;
}

std::string MappedName(const Item &it, const std::string &extension) {
    if (!it.walked() && it.path == "-") return "standard-input" + extension;
    return MappedPath(it.walked() ? it.rel : it.path, extension);
}

// "~" + 12 hex digits + ".json" (or ".html")
constexpr size_t kHashedSuffix = 18;

// name with its last component made NAME cut to fit + "~" + the first 12
// hex digits of the SHA-256 of the input's path (and, for the rare names
// that still meet, a count after it) + the extension.  The cut falls
// between characters of UTF-8.
std::string Hashed(const std::string &name, const std::string &path, unsigned salt,
                   const std::string &extension = ".json") {
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = name.substr(base, name.size() - base - extension.size());
    size_t keep = std::min(stem.size(), kRecordNameMax - kHashedSuffix);
    while (keep > 0 && keep < stem.size() && (uint8_t(stem[keep]) & 0xC0) == 0x80) keep--;
    stem.resize(keep);
    const std::string digest =
        host::Sha256Hex(salt == 0 ? path : path + std::string(1, '\0') + std::to_string(salt)).substr(0, 12);
    return name.substr(0, base) + stem + "~" + digest + extension;
}

size_t LastComponentSize(const std::string &name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name.size() : name.size() - slash - 1;
}

// Temporary names: "." + NAME + "." + six characters that differ from
// process to process and call to call.
std::atomic<uint64_t> g_temp{0};

std::string TempName(const std::string &base) {
    uint64_t x = (uint64_t(getpid()) << 32) + g_temp++;
    // splitmix64: nearby counts give unrelated names.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tag(6, '0');
    for (char &c : tag) c = kDigits[x % 36], x /= 36;
    static_assert(kTempNameExtra == 8, "\".\" + NAME + \".\" + six characters");
    return "." + base + "." + tag;
}

// A temporary name is taken by another run only by chance: a few more are tried.
constexpr int kTempAttempts = 16;

}  // namespace

std::vector<std::string> MapOutputNames(const std::vector<Item> &items, const std::string &extension) {
    std::vector<std::string> names;
    names.reserve(items.size());
    std::set<std::string> dirs;
    std::map<std::string, std::set<std::string>> paths;  // name -> the input paths that map to it
    for (const Item &it : items) {
        names.push_back(MappedName(it, extension));
        const std::string &n = names.back();
        for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
            dirs.insert(n.substr(0, slash));
        paths[n].insert(it.path);
    }
    std::vector<unsigned> salt(items.size(), 0);  // 0: not hashed; k: hashed with salt k - 1
    for (size_t i = 0; i < items.size(); i++) {
        const std::string &n = names[i];
        if (LastComponentSize(n) > kRecordNameMax || paths[n].size() > 1 || dirs.count(n)) salt[i] = 1;
    }
    // Until no two paths share a name: a plain name that another input's
    // hashed name equals is hashed too; hashed names that meet (only names
    // made to) are hashed again with a count, all but the first path's.
    for (bool again = true; again;) {
        again = false;
        std::map<std::string, std::vector<size_t>> given;
        for (size_t i = 0; i < items.size(); i++)
            given[salt[i] ? Hashed(names[i], items[i].path, salt[i] - 1, extension) : names[i]].push_back(i);
        for (auto &[name, who] : given) {
            std::set<std::string> distinct;
            for (size_t i : who) distinct.insert(items[i].path);
            if (distinct.size() < 2) continue;
            again = true;
            const std::string &first = *distinct.begin();
            for (size_t i : who)
                if (salt[i] == 0 || items[i].path != first) salt[i]++;
        }
    }
    for (size_t i = 0; i < items.size(); i++)
        if (salt[i]) names[i] = Hashed(names[i], items[i].path, salt[i] - 1, extension);
    return names;
}

OutputDir::~OutputDir() {
    if (fd_ >= 0) close(fd_);
}

bool OutputDir::Open(const std::string &path, std::string &error) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make the directory: " + host::ErrorText(errno);
        return false;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open the directory: " + host::ErrorText(errno);
        return false;
    }
#ifdef O_TMPFILE
    // A file without a name is named through /proc/self/fd, and once that
    // fails its data cannot be named at all: without /proc (a namespace
    // that lacks it), every record is written under a temporary name.
    struct stat mine, seen;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    anonymous_ = fstat(fd_, &mine) == 0 && stat(self.c_str(), &seen) == 0 && mine.st_dev == seen.st_dev &&
                 mine.st_ino == seen.st_ino;
#endif
    return true;
}

int OutputDir::Parent(const std::string &name, bool make, std::string &base, std::string &error) const {
    int dir = dup(fd_);
    size_t from = 0;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', from)) {
        const std::string part = name.substr(from, slash - from);
        from = slash + 1;
        if (make && mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the directory " + name.substr(0, slash) + ": " + host::ErrorText(errno);
            close(dir);
            return -1;
        }
        const int sub = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        close(dir);
        if (sub < 0) {
            error = "cannot open the directory " + name.substr(0, slash) + ": " + host::ErrorText(e);
            return -1;
        }
        dir = sub;
    }
    base = name.substr(from);
    return dir;
}

std::unique_ptr<OutputDir::Pending> OutputDir::Create(const std::string &name, std::string &error) const {
    std::unique_ptr<Pending> p(new Pending);
    p->dir_ = Parent(name, true, p->name_, error);
    if (p->dir_ < 0) return nullptr;
#ifdef O_TMPFILE
    if (anonymous_) {
        p->fd_ = openat(p->dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        p->anonymous_ = p->fd_ >= 0;
    }
#endif
    // Else a name of its own until it is complete: removed if it is not.
    for (int attempt = 0; p->fd_ < 0 && attempt < kTempAttempts; attempt++) {
        p->temp_ = TempName(p->name_);
        p->fd_ = openat(p->dir_, p->temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (p->fd_ < 0 && errno != EEXIST) break;
    }
    if (p->fd_ < 0) {
        error = "cannot write " + name + ": " + host::ErrorText(errno);
        p->temp_.clear();
        return nullptr;
    }
    return p;
}

OutputDir::Pending::~Pending() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
    if (dir_ >= 0) close(dir_);
}

bool OutputDir::Pending::Write(const char *data, size_t size) {
    if (!error_.empty()) return false;
    int error = 0;
    if (host::WriteAll(fd_, data, size, error)) return true;
    error_ = "cannot write " + name_ + ": " + host::ErrorText(error);
    return false;
}

bool OutputDir::Pending::Commit() {
    if (!error_.empty()) return false;
    bool named = false;  // under the record's own name already
    if (anonymous_) {
        // Named through /proc: at once when the name is free, so that no
        // temporary name exists even for a moment (a process killed then
        // would leave it behind); over a record already there, under a
        // temporary name first, then renamed over the record's in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        named = linkat(AT_FDCWD, self.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        int e = errno;
        for (int attempt = 0; !named && e == EEXIST && attempt < kTempAttempts; attempt++) {
            temp_ = TempName(name_);
            if (linkat(AT_FDCWD, self.c_str(), dir_, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            e = errno;
            temp_.clear();
        }
        if (!named && temp_.empty()) {
            error_ = "cannot name " + name_ + ": " + host::ErrorText(e);
            return false;
        }
    }
    if (close(fd_) != 0) {
        fd_ = -1;
        error_ = "cannot write " + name_ + ": " + host::ErrorText(errno);
        if (named) unlinkat(dir_, name_.c_str(), 0);
        return false;
    }
    fd_ = -1;
    if (!named && renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) {
        error_ = "cannot name " + name_ + ": " + host::ErrorText(errno);
        return false;
    }
    temp_.clear();
    return true;
}

// A record is complete when it starts with the members it would have now
// (the same schema, name, size, modification time and options: the bytes
// the record writer makes of them), and ends with an empty list of errors.
// Whatever else a file there holds makes the record incomplete.
bool OutputDir::Complete(const std::string &name, const host::InputFacts &facts,
                         const host::RecordOptions &options) const {
    if (!facts.haveSize || !facts.haveMtime) return false;
    host::StringSink expected;
    {
        host::JsonWriter w(expected, false, 4096);
        host::RecordShape shape;
        shape.text = !options.noText;
        shape.options = options;
        host::VisitRecordHead(facts, shape, w);
        w.Flush();
    }
    const std::string &head = expected.bytes;
    static const char kTail[] = ",\"errors\":[]}\n";
    const size_t tail = sizeof kTail - 1;

    std::string base, error;
    const int dir = Parent(name, false, base, error);
    if (dir < 0) return false;
    const int fd = openat(dir, base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (fd < 0) return false;
    struct stat st;
    std::string got(head.size(), '\0'), end(tail, '\0');
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= head.size() + tail &&
                    pread(fd, &got[0], got.size(), 0) == ssize_t(got.size()) && got == head &&
                    pread(fd, &end[0], tail, off_t(st.st_size) - off_t(tail)) == ssize_t(tail) && end == kTail;
    close(fd);
    return ok;
}

namespace {

// The salts a hashed name is looked for with: names that meet even hashed
// are rare, and a handful of counts covers them.
constexpr unsigned kPruneSalts = 16;

std::string Unbase64(const std::string &s) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : s) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) break;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) out += char((acc >> (bits -= 8)) & 0xFF);
    }
    return out;
}

// The JSON string at s[at] (its opening quote), as bytes; false when there
// is none whole.
bool JsonStringAt(const std::string &s, size_t at, std::string &value, size_t &end) {
    if (at >= s.size() || s[at] != '"') return false;
    size_t i = at + 1;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    if (i >= s.size()) return false;
    end = i + 1;
    const nlohmann::json j = nlohmann::json::parse(s.begin() + long(at), s.begin() + long(end), nullptr, false);
    if (!j.is_string()) return false;
    value = j.get<std::string>();
    return true;
}

// The input a record file names: its file member (or the bytes of
// file_bytes), read from the record's start.
bool RecordFile(int fd, std::string &file) {
    std::string head(size_t(64) << 10, '\0');
    const ssize_t n = pread(fd, &head[0], head.size(), 0);
    if (n <= 0) return false;
    head.resize(size_t(n));
    static const char kStart[] = "{\"schema_version\":";
    if (head.compare(0, sizeof kStart - 1, kStart) != 0) return false;
    size_t at = sizeof kStart - 1;
    while (at < head.size() && head[at] >= '0' && head[at] <= '9') at++;
    static const char kFile[] = ",\"file\":";
    if (head.compare(at, sizeof kFile - 1, kFile) != 0) return false;
    size_t end;
    if (!JsonStringAt(head, at + sizeof kFile - 1, file, end)) return false;
    static const char kBytes[] = ",\"file_bytes\":";
    std::string encoded;
    if (head.compare(end, sizeof kBytes - 1, kBytes) == 0) {
        if (!JsonStringAt(head, end + sizeof kBytes - 1, encoded, end)) return false;
        file = Unbase64(encoded);
    }
    return !file.empty();
}

bool Under(const std::string &path, const std::string &dir) {
    if (dir.empty()) return false;
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Whether rel, a record's name under the directory, is one the naming rule
// gives the input file for a batch of these operands.
bool NamedByTheRule(const std::string &rel, const std::string &file, const std::vector<std::string> &operands) {
    for (const std::string &op : operands) {
        std::string name;
        if (op == "-") continue;
        if (file == op)
            name = MappedPath(file);
        else if (Under(file, op))
            name = MappedPath(file.substr(op.back() == '/' ? op.size() : op.size() + 1));
        else
            continue;
        if (rel == name) return true;
        for (unsigned salt = 0; salt < kPruneSalts; salt++)
            if (rel == Hashed(name, file, salt)) return true;
    }
    return false;
}

}  // namespace

long OutputDir::PruneIn(int dir, const std::string &rel, const PruneInputs &in) const {
    const int fd = dup(dir);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        return -1;
    }
    std::vector<std::string> names;
    for (const dirent *e; (e = readdir(d)) != nullptr;)
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);  // nor "." and "..", nor temporary names
    closedir(d);
    long removed = 0;
    for (const std::string &name : names) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            const long n = PruneIn(sub, r, in);
            close(sub);
            if (n > 0) {
                removed += n;
                unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // only when it is empty now
            }
            continue;
        }
        if (!S_ISREG(st.st_mode) || name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        const int f = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (f < 0) continue;
        std::string file;
        const bool record = RecordFile(f, file);
        close(f);
        if (!record || in.inputs.count(file) || !NamedByTheRule(r, file, in.operands)) continue;
        if (std::any_of(in.failed.begin(), in.failed.end(),
                        [&file](const std::string &p) { return file == p || Under(file, p); }))
            continue;
        struct stat gone;
        if (lstat(file.c_str(), &gone) == 0 || (errno != ENOENT && errno != ENOTDIR)) continue;
        if (unlinkat(dir, name.c_str(), 0) == 0) removed++;
    }
    return removed;
}

long OutputDir::Prune(const PruneInputs &in, std::string &error) const {
    const long removed = PruneIn(fd_, "", in);
    if (removed < 0) error = "cannot read the directory: " + host::ErrorText(errno);
    return removed;
}

}  // namespace dedo::tool
