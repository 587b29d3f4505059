#include "output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "record.h"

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

std::string MappedName(const Item &it, const std::string &extension) {
    if (!it.walked && it.path == "-") return "standard-input" + extension;
    const std::vector<std::string> parts = Components(it.walked ? it.rel : it.path);
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : "/") + p;
    return (s.empty() ? std::string("unnamed") : s) + extension;
}

std::atomic<unsigned> g_temp{0};

}  // namespace

std::vector<std::string> MapOutputNames(const std::vector<Item> &items, const std::string &extension) {
    std::vector<std::string> names;
    names.reserve(items.size());
    std::set<std::string> dirs;
    for (const Item &it : items) {
        names.push_back(MappedName(it, extension));
        const std::string &n = names.back();
        for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
            dirs.insert(n.substr(0, slash));
    }
    std::set<std::string> used;
    for (std::string &n : names) {
        const std::string stem = n.substr(0, n.size() - extension.size());
        std::string name = n;
        for (unsigned k = 2; used.count(name) || dirs.count(name); k++)
            name = stem + "~" + std::to_string(k) + extension;
        used.insert(name);
        n = name;
    }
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
    p->fd_ = openat(p->dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    p->anonymous_ = p->fd_ >= 0;
#endif
    if (p->fd_ < 0) {
        // A name of its own until it is complete: removed if it is not.
        p->temp_ = "." + p->name_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(g_temp++);
        p->fd_ = openat(p->dir_, p->temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (p->fd_ < 0) {
            error = "cannot write " + name + ": " + host::ErrorText(errno);
            return nullptr;
        }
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
    while (size > 0) {
        const ssize_t n = write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = "cannot write " + name_ + ": " + host::ErrorText(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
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
        const int e = errno;
        if (!named) {
            temp_ = "." + name_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(g_temp++);
            if (e != EEXIST || linkat(AT_FDCWD, self.c_str(), dir_, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                error_ = "cannot name " + name_ + ": " + host::ErrorText(e != EEXIST ? e : errno);
                temp_.clear();
                return false;
            }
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

namespace {

// Reads the members before the text (or the fields) and stops there.
class HeadReader : public nlohmann::json_sax<nlohmann::json> {
public:
    nlohmann::json head = nlohmann::json::object();

    bool null() override { return Value(nullptr); }
    bool boolean(bool v) override { return Value(v); }
    bool number_integer(number_integer_t v) override { return Value(v); }
    bool number_unsigned(number_unsigned_t v) override { return Value(v); }
    bool number_float(number_float_t v, const string_t &) override { return Value(v); }
    bool string(string_t &v) override { return Value(v); }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return ++depth_ == 1; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool key(string_t &k) override {
        key_ = k;
        return k == "schema_version" || k == "file" || k == "file_bytes" || k == "size" || k == "mtime";
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    template <typename T>
    bool Value(const T &v) {
        if (depth_ != 1) return false;
        head[key_] = v;
        return true;
    }
    int depth_ = 0;
    std::string key_;
};

}  // namespace

bool OutputDir::Complete(const std::string &name, const host::InputFacts &facts) const {
    if (!facts.haveSize || !facts.haveMtime) return false;
    std::string base, error;
    const int dir = Parent(name, false, base, error);
    if (dir < 0) return false;
    const int fd = openat(dir, base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (fd < 0) return false;
    struct stat st;
    static const char kTail[] = ",\"errors\":[]}\n";
    const size_t tail = sizeof kTail - 1;
    std::string head(65536, '\0'), end(tail, '\0');
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > tail &&
              pread(fd, &end[0], tail, off_t(st.st_size) - off_t(tail)) == ssize_t(tail) && end == kTail;
    ssize_t got = ok ? pread(fd, &head[0], head.size(), 0) : -1;
    close(fd);
    if (!ok || got <= 0) return false;
    head.resize(size_t(got));
    HeadReader r;
    nlohmann::json::sax_parse(head, &r);
    bool changed = false;
    const std::string file = host::RepairUtf8(facts.name, &changed);
    const nlohmann::json &h = r.head;
    return h.value("schema_version", 0) == host::kRecordSchemaVersion && h.value("file", std::string()) == file &&
           h.value("file_bytes", std::string()) == (changed ? host::Base64(facts.name) : std::string()) &&
           h.value("size", uint64_t(0) - 1) == facts.size &&
           h.value("mtime", std::string()) == host::FormatMtime(facts.mtimeSeconds, facts.mtimeNanoseconds);
}

}  // namespace dedo::tool
