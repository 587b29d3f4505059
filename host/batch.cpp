// Many documents: the inputs from the command line, directories read with
// -r and lists from --files-from, worked on by -j threads with one filter
// instance per document, and written in input order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands.h"
#include "output.h"
#include "verify.h"

namespace dedo::tool {

namespace fs = std::filesystem;

// Turns the options into one flat list of inputs, renders each input into memory on worker
// threads, and prints from the calling thread alone. A worker claims the next index, Process makes
// a self-contained result with the text for both output streams, and the result goes into the slot
// of that index; the writer empties the slots from 0 upwards. One mutex and one condition variable
// cover the slots, the next index and the count written, and wake both sides. A document that
// fails does not stop the run; it only turns the exit status to 1.
std::string DisplayName(const std::string &name) { return name == "-" ? "standard input" : name; }

// Success means that stdio took the bytes, perhaps only into its buffer: a full disk may show no
// earlier than the final fflush in RunBatch.
bool WriteOut(const std::string &s) {
    if (s.empty()) return true;
    if (std::fwrite(s.data(), 1, s.size(), stdout) == s.size()) return true;
    return false;
}

namespace {

struct Input {
    std::string name;
    std::string error;  // set when the input cannot even be listed
};

// Filled by one worker and then handed over whole, so that workers never print and the lines of
// two documents cannot mix.
struct Processed {
    std::string out;                  // for standard output
    std::vector<std::string> notes;   // whole lines for standard error
    bool failed = false;
    uint64_t bytes = 0;
};

// Regular files under dir, in name order so that runs repeat.
void ListDirectory(const std::string &dir, std::vector<Input> &inputs) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    if (ec) {
        // A directory that cannot be opened becomes an input with an error, so its message comes
        // out in its place in the order and the exit status is 1.
        inputs.push_back(Input{dir, ec.message()});
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // A code of its own: an entry that cannot be examined is passed over and is not taken for
        // a failure of the walk, which ec tells of.
        std::error_code sec;
        if (fs::is_regular_file(it->path(), sec)) found.push_back(it->path().string());
    }
    // A failed increment ends the walk, so ec is looked at again here. The files found until then
    // are still read, after this entry.
    if (ec) inputs.push_back(Input{dir, "cannot read the whole directory: " + ec.message()});
    std::sort(found.begin(), found.end());
    for (std::string &f : found) inputs.push_back(Input{std::move(f), std::string()});
}

void AddInput(const std::string &name, bool recursive, std::vector<Input> &inputs) {
    std::error_code ec;
    // A directory named without -r stays an ordinary input, and what becomes of it is decided when
    // Process opens it.
    if (recursive && name != "-" && fs::is_directory(name, ec))
        ListDirectory(name, inputs);
    else
        inputs.push_back(Input{name, std::string()});
}

// The inputs in order; false (with a message) when the list file is unreadable.
bool CollectInputs(const BatchOptions &o, std::vector<Input> &inputs) {
    for (const std::string &f : o.files) AddInput(f, o.recursive, inputs);
    if (o.filesFrom.empty()) return true;
    std::ifstream file;
    std::istream *in = &std::cin;
    if (o.filesFrom != "-") {
        file.open(o.filesFrom);
        if (!file) {
            std::fprintf(stderr, "dedo: %s: cannot open the list of files: %s\n", o.filesFrom.c_str(),
                         std::strerror(errno));
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        // Lists with CRLF line ends work too: "a.dedo\r" becomes "a.dedo", and a line of "\r"
        // alone becomes empty and is skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) AddInput(line, o.recursive, inputs);
    }
    return true;
}

Processed Process(Command command, const Input &input, const BatchOptions &o, const host::FilterApi &api,
                  bool several) {
    Processed p;
    DocumentResult r;
    r.name = input.name;
    r.maxChars = o.limits.maxChars;
    // Records a failure for the JSON object, for standard error and for the exit status at once.
    // It may run more than once for a document, and the output is still rendered from what was
    // read.
    auto fail = [&](const std::string &why) {
        r.errors.push_back(why);
        p.notes.push_back("dedo: " + DisplayName(input.name) + ": " + why);
        p.failed = true;
    };

    std::string error = input.error;
    std::shared_ptr<OpenedFile> file;
    if (error.empty()) file = OpenedFile::Open(input.name, error);
    if (file == nullptr) {
        fail(error);
        // JSON output keeps one object per input even when the input could not be opened; the
        // other commands leave only the note.
        if (command == Command::kJson) p.out = RenderJson(r);
        return p;
    }
    p.bytes = r.bytes = file->size();

    // Verify keeps no text and leaves before the rendering. A difference is a result, so it goes
    // to standard output, while a check that could not be made goes through fail; both count as
    // failed.
    if (command == Command::kVerify) {
        VerifyOutcome v;
        if (!VerifyDocument(api, file, o.policy, v, error)) {
            fail(error);
        } else if (v.same) {
            p.out = input.name + ": ok, " + std::to_string(v.chunks) + (v.chunks == 1 ? " chunk" : " chunks") +
                    " repeated in the same and in a fresh instance\n";
        } else {
            p.out = input.name + ": DIFFERENT: " + v.difference + "\n";
            p.failed = true;
        }
        return p;
    }

    // Keeps only what the command's renderer needs, as characters inside fields would otherwise be
    // stored twice: show takes them from the fields and the rest from the body, text takes the
    // full text alone, json the full text and the fields.
    const unsigned keep = command == Command::kShow   ? DocumentBuilder::kBodyText | DocumentBuilder::kFields
                          : command == Command::kJson ? DocumentBuilder::kFullText | DocumentBuilder::kFields
                                                      : DocumentBuilder::kFullText;
    r.doc.reset(new DocumentBuilder(o.limits, keep));
    FileObject fo(file);
    {
        // The driver lives in this block only, so it is gone before Finish closes the fields still
        // open and before the read error is looked at. The chunk count is taken even after a
        // failure.
        Driver d(api, fo, *r.doc, o.policy);
        if (!d.Begin(error) || !d.ReadAll(error)) fail(error);
        r.chunks = d.chunks;
    }
    r.doc->Finish();
    if (fo.readErrno != 0) fail(std::string("read error: ") + ErrorText(fo.readErrno));
    if (r.doc->wrongUserWords)
        fail("the filter passed wrong user words in " + std::to_string(r.doc->wrongUserWords) + " calls");
    const DocumentBuilder &d = *r.doc;
    // Reaching a limit is noted but is no failure: the exit status stays 0 if nothing else went
    // wrong.
    if (d.full.cut || d.body.cut || d.fieldTextCut)
        p.notes.push_back("dedo: " + DisplayName(input.name) + ": text cut at " + std::to_string(o.limits.maxChars) +
                          " characters (--max-chars)");
    if (d.marksDropped)
        p.notes.push_back("dedo: " + DisplayName(input.name) + ": " + std::to_string(d.marksDropped) +
                          " field marks not kept (--max-fields)");

    switch (command) {
    case Command::kShow: p.out = RenderShow(r, several); break;
    case Command::kText: p.out = RenderText(r); break;
    case Command::kJson: p.out = RenderJson(r); break;
    case Command::kVerify: break;
    }
    return p;
}

// The progress line on a terminal, once the work has taken a while.
class Progress {
public:
    Progress(bool enabled, size_t total) : enabled_(enabled), total_(total) {}

    void Update(size_t done, uint64_t bytes, bool force = false) {
        // Silent for the first second, then at most one line every 250 ms, unless Clear has just
        // removed the line. The rate is the average since the start, not the present speed.
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        if (elapsed < 1.0) return;
        if (!force && shown_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r\033[Kdedo: %zu/%zu documents, %.1f MB, %.1f MB/s", done, total_, bytes / 1e6,
                     bytes / 1e6 / elapsed);
        std::fflush(stderr);
    }
    void Clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        // Lets the next Update draw at once, so the line comes back right after a document's
        // output.
        shown_ = false;
    }

private:
    bool enabled_;
    size_t total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

}  // namespace

int RunBatch(Command command, const BatchOptions &o, const host::FilterApi &api) {
    std::vector<Input> inputs;
    // An unreadable list ends the run before any document is read, even those named on the command
    // line.
    if (!CollectInputs(o, inputs)) return 1;

    const size_t n = inputs.size();
    // No more threads than inputs, and at least one: -j 8 with 3 inputs gives 3 threads and a
    // window of 6. With no inputs the single worker returns at once and the result is 0.
    const unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, unsigned(std::max<size_t>(n, 1))));
    // Workers stay at most this many documents ahead of the writer, which
    // bounds the finished output held back for the input order.
    const size_t window = size_t(jobs) * 2;

    std::vector<Processed> results(n);
    std::vector<char> ready(n, 0);
    size_t next = 0, written = 0;
    std::mutex mu;
    std::condition_variable cv;

    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mu);
                // The end is tested first, so that workers leave instead of waiting for room. With
                // a window of 6 and nothing written, indexes 0 to 5 can be claimed, and 6 waits
                // until document 0 is written.
                cv.wait(lock, [&] { return next >= n || next < written + window; });
                if (next >= n) return;
                i = next++;
            }
            // Runs without the lock, which is what lets documents be read in parallel; inputs and
            // options are only read here.
            Processed p = Process(command, inputs[i], o, api, n > 1);
            {
                std::lock_guard<std::mutex> lock(mu);
                results[i] = std::move(p);
                ready[i] = 1;
            }
            // Writer and workers wait on the same condition variable, so waking just one could
            // wake a thread that has nothing to do.
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; t++) threads.emplace_back(worker);

    Progress progress(!o.quiet && isatty(2), n);
    bool failed = false, writeFailed = false;
    uint64_t bytes = 0;
    while (written < n) {
        Processed p;
        {
            std::unique_lock<std::mutex> lock(mu);
            while (!ready[written]) {
                // The timeout serves the progress line while a slow document holds up the output.
                // The lock is let go for the drawing, so that workers can store results meanwhile.
                cv.wait_for(lock, std::chrono::milliseconds(250));
                if (!ready[written]) {
                    lock.unlock();
                    progress.Update(written, bytes);
                    lock.lock();
                }
            }
            p = std::move(results[written]);
            // Releases whatever the moved-from slot may still hold, as the vector itself lives
            // until the end of the run.
            results[written] = Processed();
        }
        progress.Clear();
        // After a failed write nothing more is written, but the loop goes on, so that the notes
        // still appear and workers waiting for room are released and can be joined.
        if (!writeFailed && !WriteOut(p.out)) writeFailed = true;
        for (const std::string &note : p.notes) std::fprintf(stderr, "%s\n", note.c_str());
        failed |= p.failed;
        bytes += p.bytes;
        {
            // Only this thread changes the count, but workers test it under the lock; changed
            // outside it, a worker about to sleep could miss the wake-up.
            std::lock_guard<std::mutex> lock(mu);
            written++;
        }
        cv.notify_all();
        progress.Update(written, bytes);
    }
    for (std::thread &t : threads) t.join();
    progress.Clear();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) writeFailed = true;
    if (writeFailed) {
        std::fprintf(stderr, "dedo: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace dedo::tool
