// Many documents: read by -j threads with one filter instance each, and
// written in input order.  With one thread a document's output streams to
// standard output as the filter reports it; with more, each document is
// rendered into a spool of its own (memory, then a temporary file) until
// its turn comes, and one that the spool cannot hold is read again then,
// straight to standard output, as with one thread.  A bounded number of
// documents is in flight, so memory stays bounded whatever the batch.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "batch/ordered_window.h"
#include "batch/thread.h"
#include "commands.h"
#include "files/stop.h"
#include "inputs.h"
#include "library/field_names.h"
#include "output.h"
#include "output/html_writer.h"
#include "output/record_writer.h"
#include "output_dir.h"
#include "verify.h"

namespace dedo::tool {

namespace {

std::atomic<int> g_signal{0};

// Runs on whichever thread the kernel chose; RequestStop wakes the waits
// of every thread.
void OnStop(int sig) {
    const int saved = errno;  // the interrupted code may be looking at it
    if (g_signal.exchange(sig) != 0) {
        // A second signal: no more waiting.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    host::RequestStop();
    errno = saved;
}

}  // namespace

void InstallStopHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a call that waits in the thread that takes the signal
    // returns and sees the stop; waits for input on any thread end through
    // host::ReadUnlessStopped.  A signal ignored at start stays ignored, as
    // nohup and a shell's background jobs expect.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

int StopSignal() { return g_signal.load(); }

unsigned Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1;
}

std::string DisplayName(const std::string &name) {
    if (name == "-") return "standard input";
    static const bool terminal = isatty(2);
    return terminal ? TerminalSafe(name) : name;
}

bool WriteOut(const std::string &s) {
    host::FdSink out(1);
    return out.Write(s.data(), s.size());
}

namespace {

// What the writing thread needs of a document once it is done.
struct Outcome {
    std::unique_ptr<host::Spool> out;  // its output, when it was rendered aside
    // When its spool could not hold its output: the input, to be read
    // again at its turn.
    std::optional<host::Input> again;
    std::vector<std::string> notes;    // whole lines for standard error
    bool failed = false, skipped = false, interrupted = false;
    uint64_t bytes = 0;  // of a document skipped, its size
    bool textCut = false, bodyCut = false;
    uint64_t fieldsCut = 0, marksNotKept = 0;
    std::vector<bool> met;  // with --fields all: the rows of the field list it has cells for
};

// The progress line: documents, bytes, rate and time left.  A thread of its
// own draws it, so that it moves while one large document is read: on a
// terminal in place every quarter second, elsewhere (with --progress) a
// line every five seconds; and the last line once at the end.  The bytes
// are those read so far, inside the documents being read too.
class Progress {
public:
    Progress(bool enabled, size_t total, uint64_t totalBytes)
        : enabled_(enabled), terminal_(isatty(2)), total_(total), totalBytes_(totalBytes) {}
    ~Progress() { Stop(); }

    std::atomic<uint64_t> bytes{0};  // read so far: ExtractOptions::progress
    std::atomic<size_t> done{0};     // documents done

    void Start() {
        if (!enabled_) return;
        thread_ = std::make_unique<host::Thread>([this] {
            std::unique_lock<std::mutex> lock(mu_);
            while (!stopping_) {
                wake_.wait_for(lock, std::chrono::milliseconds(250));
                if (!stopping_) Draw(false);
            }
        });
    }
    // Whole lines for standard error, the progress line out of their way.
    void Print(const std::vector<std::string> &lines) {
        if (lines.empty()) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (terminal_ && shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
            last_.clear();
        }
        for (const std::string &line : lines) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    // The totals: on a terminal when a line was shown, elsewhere always;
    // not again when the line shown last says the same.
    void Finish() {
        Stop();
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mu_);
        const std::string line = Line(true);
        if (terminal_) {
            if (!everShown_) return;
            if (!shown_ || line != last_) std::fprintf(stderr, "\r\033[K%s", line.c_str());
            std::fputs("\n", stderr);
        } else if (line != last_) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

private:
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    std::string Line(bool last) const {
        const double elapsed = Elapsed();
        const uint64_t b = bytes.load(std::memory_order_relaxed);
        const double rate = elapsed > 0 ? double(b) / elapsed : 0;
        char left[48] = "";
        if (!last && rate > 0 && totalBytes_ > b) {
            // Rounded up: "0:00:00 left" only once nothing is left.
            const uint64_t s = uint64_t(std::ceil(double(totalBytes_ - b) / rate));
            std::snprintf(left, sizeof left, ", %u:%02u:%02u left", unsigned(s / 3600), unsigned(s / 60 % 60),
                          unsigned(s % 60));
        }
        char line[160];
        std::snprintf(line, sizeof line, "dedo: %zu/%zu documents, %.1f/%.1f MB, %.1f MB/s%s", done.load(), total_,
                      double(b) / 1e6, double(totalBytes_) / 1e6, rate / 1e6, left);
        return line;
    }
    // With mu_.
    void Draw(bool last) {
        const auto now = std::chrono::steady_clock::now();
        // The totals are Finish's to show, once.
        if (!last && (Elapsed() < 1.0 || done.load() >= total_)) return;
        if (!terminal_ && everShown_ && now - drawn_ < std::chrono::seconds(5)) return;
        const std::string line = Line(last);
        if (terminal_) {
            if (shown_ && line == last_) return;
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
        drawn_ = now;
        shown_ = everShown_ = true;
        last_ = line;
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.reset();
    }

    bool enabled_, terminal_;
    size_t total_;
    uint64_t totalBytes_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false, everShown_ = false;  // on a terminal: the line is there now, was ever
    std::string last_;                        // the line shown last
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), drawn_;
    std::unique_ptr<host::Thread> thread_;
};

// Bytes written nowhere (the records of --output-dir go to their files).
class NullSink : public host::ByteSink {
public:
    bool Write(const char *, size_t) override { return true; }
};

class Batch {
public:
    Batch(Command command, const BatchOptions &o, const host::FilterApi &api, Collected inputs)
        : command_(command), o_(o), api_(api), items_(std::move(inputs.items)), reachedTwice_(inputs.reachedTwice),
          operands_(std::move(inputs.operands)),
          jobs_(o.jobs), terminal_(isatty(1)),
          table_(command == Command::kJson && o.format != Format::kJson) {
        // The memory of the documents in flight, shared out: each has a
        // few spools and buffers, so more threads get less each.
        spool_.memory = SpoolMemory(jobs_);
        spool_.body = (command == Command::kJson && !table_) || command == Command::kShow || command == Command::kHtml;
        // A document read again at its turn has the memory of one alone,
        // so that its output is what one thread gives.
        soloSpool_ = spool_;
        soloSpool_.memory = SpoolMemory(1);
        extract_ = o.extract;
        extract_.bufferBytes = std::clamp<size_t>((size_t(8) << 20) / (jobs_ * 4), size_t(4) << 10, size_t(64) << 10);
        // A table needs the fields alone.
        if (table_) extract_.noText = true;
        again_ = extract_;  // counted once, the first time
        if (!o.outputDir.empty()) names_ = MapOutputNames(items_, command == Command::kHtml ? ".html" : ".json");
    }

    int Run();

private:
    static size_t SpoolMemory(unsigned jobs) {
        return std::clamp<size_t>((size_t(16) << 20) / (jobs * 6), size_t(16) << 10, size_t(1) << 20);
    }
    // kept: the input read, for a document that may be read again.
    Outcome Process(size_t i, host::ByteSink &out, host::Input *kept = nullptr);
    void Render(const host::Input &in, host::ByteSink &out, const host::SpoolOptions &spool,
                const host::ExtractOptions &x, Outcome &r);
    void Report(Outcome &r);
    int Prune();
    void RunSequential(host::ByteSink &direct);
    bool RunParallel(unsigned jobs, host::ByteSink &nowhere);

    Command command_;
    const BatchOptions &o_;
    const host::FilterApi &api_;
    std::vector<Item> items_;
    size_t reachedTwice_;                  // met again in a walk with --follow, and skipped
    std::vector<std::string> operands_;      // the paths given
    const unsigned jobs_;                  // -j, checked: within 1..kMaxJobs
    std::vector<std::string> names_;       // under --output-dir
    OutputDir dir_;
    bool terminal_;
    const bool table_;  // --format csv or tsv
    host::SpoolOptions spool_, soloSpool_;
    host::ExtractOptions extract_, again_;

    host::FdSink stdout_{1};
    // Where the documents' output goes in order: standard output, or with
    // --fields all the row records, until the table can be made.
    host::Spool rows_;
    host::ByteSink *documents_ = &stdout_;
    std::vector<bool> met_;  // with --fields all: the rows of the field list met
    bool writeFailed_ = false;  // the documents' output could not be written
    size_t failed_ = 0, skipped_ = 0, textCut_ = 0, bodyCut_ = 0, marksCut_ = 0;
    uint64_t fieldsCut_ = 0;
    std::unique_ptr<Progress> progress_;
};

void AddErrors(const std::string &name, const host::DocumentSummary &s, Outcome &r) {
    for (const host::RecordError &e : s.errors) {
        if (e.code == host::ErrorCode::kInterrupted) {
            r.interrupted = true;
            continue;
        }
        r.failed = true;
        r.notes.push_back("dedo: " + DisplayName(name) + ": " + e.message);
    }
    r.textCut = s.textCut;
    r.bodyCut = s.bodyCut;
    r.fieldsCut = s.fieldsCut;
    r.marksNotKept = s.counts.marks_not_kept;
}

// A failure of out is not the document's: the caller sees it in out.
void Batch::Render(const host::Input &in, host::ByteSink &out, const host::SpoolOptions &spool,
                   const host::ExtractOptions &x, Outcome &r) {
    const std::string &name = in.facts.name;
    // What people read (not JSON, which escapes for itself) reaches a
    // terminal through the sink that makes control characters visible.
    std::unique_ptr<TerminalSink> safe;
    host::ByteSink *target = &out;
    // (With --fields all, the table is made safe as a whole at the end.)
    if (terminal_ && (command_ != Command::kJson || (table_ && !o_.allColumns)))
        target = (safe = std::make_unique<TerminalSink>(out)).get();
    if (command_ == Command::kVerify) {
        if (in.source == nullptr) {
            AddErrors(name, host::DocumentSummary{0, {}, false, false, 0, {in.error}}, r);
            return;
        }
        VerifyOutcome v;
        std::string error;
        std::string line;
        const std::string shown = terminal_ ? TerminalSafe(name) : name;
        if (!VerifyDocument(api_, in.source, o_.extract.chunk, v, error)) {
            r.failed = true;
            r.notes.push_back("dedo: " + DisplayName(name) + ": " + error);
        } else if (v.same) {
            line = shown + ": ok, " + std::to_string(v.chunks) + (v.chunks == 1 ? " chunk" : " chunks") +
                   " repeated in the same and in a fresh instance\n";
        } else {
            line = shown + ": DIFFERENT: " + v.difference + "\n";
            r.failed = true;
        }
        target->Write(line.data(), line.size());
        return;
    }
    if (table_) {
        TableWriter w(*target, o_.format, o_.columns, o_.allColumns, spool);
        host::ReadDocument(api_, in, x, w);
        AddErrors(name, w.summary(), r);
        r.met = std::move(w.met);
        return;
    }
    if (command_ == Command::kJson) {
        host::JsonRecordWriter w(out, terminal_ && o_.outputDir.empty(), spool, x.bufferBytes);
        host::ReadDocument(api_, in, x, w);
        AddErrors(name, w.summary(), r);
        return;
    }
    if (command_ == Command::kHtml) {
        host::HtmlWriter w(o_.outputDir.empty() ? *target : out, spool);
        host::ReadDocument(api_, in, extract_, w);
        AddErrors(name, w.summary(), r);
        return;
    }
    if (command_ == Command::kShow) {
        ShowWriter w(*target, items_.size() > 1, terminal_, x, spool);
        host::ReadDocument(api_, in, x, w);
        AddErrors(name, w.summary(), r);
    } else {
        TextWriter w(*target);
        host::ReadDocument(api_, in, x, w);
        AddErrors(name, w.summary, r);
        // Said here, not in the text, which holds what the filter reported.
        if (w.summary.textCut)
            r.notes.push_back("dedo: " + DisplayName(name) + ": text cut at " + std::to_string(x.maxTextChars) +
                              " characters (--max-text-chars)");
    }
}

Outcome Batch::Process(size_t i, host::ByteSink &out, host::Input *kept) {
    const Item &it = items_[i];
    Outcome r;
    host::Input in;
    if (it.kind == Item::kFailed) {
        in.facts.name = it.path;
        in.error = it.error;
    } else {
        if (o_.resume && !names_.empty()) {
            // The facts as they are now, against those in the record.
            host::InputFacts now;
            struct stat st;
            if (it.path != "-" && stat(it.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                now.name = it.path;
                now.haveSize = now.haveMtime = true;
                now.size = uint64_t(st.st_size);
                now.mtimeSeconds = int64_t(st.st_mtim.tv_sec);
                now.mtimeNanoseconds = uint32_t(st.st_mtim.tv_nsec);
                if (dir_.Complete(names_[i], now, extract_)) {
                    r.skipped = true;
                    r.bytes = now.size;
                    return r;
                }
            }
        }
        in = host::OpenInput(it.path, it.walked() ? host::InputKind::kWalked : host::InputKind::kNamed);
    }
    if (names_.empty()) {
        Render(in, out, spool_, extract_, r);
        if (kept != nullptr) *kept = std::move(in);
        return r;
    }
    std::string error;
    std::unique_ptr<OutputDir::Pending> file = dir_.Create(names_[i], error);
    if (file == nullptr) {
        r.failed = true;
        r.notes.push_back("dedo: " + DisplayName(it.path) + ": " + error);
        return r;
    }
    Render(in, *file, spool_, extract_, r);
    // An interrupted document leaves no record: --resume does it again.
    // HTML has no error records: a document that failed leaves no file.
    if (r.interrupted || (command_ == Command::kHtml && r.failed)) return r;
    if (!file->Commit()) {
        r.failed = true;
        r.notes.push_back("dedo: " + DisplayName(it.path) + ": " + file->error());
    }
    return r;
}

// With the writer's turn.
void Batch::Report(Outcome &r) {
    if (r.again) {
        Outcome now;
        if (!writeFailed_) Render(*r.again, *documents_, soloSpool_, again_, now);
        r = std::move(now);
    }
    if (r.out && !writeFailed_ && !r.out->CopyTo(*documents_)) writeFailed_ = true;
    progress_->Print(r.notes);
    if (r.skipped) progress_->bytes += r.bytes;
    failed_ += r.failed;
    skipped_ += r.skipped;
    textCut_ += r.textCut;
    bodyCut_ += r.bodyCut;
    fieldsCut_ += r.fieldsCut;
    marksCut_ += r.marksNotKept > 0;
    for (size_t row = 0; row < r.met.size() && row < met_.size(); row++) met_[row] = met_[row] || r.met[row];
    progress_->done++;
}

std::string Count(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The end of a batch that a stop cut short.
int Interrupted(size_t done) {
    std::fprintf(stderr, "dedo: interrupted after %s\n", Count(done, "document", "documents").c_str());
    return 128 + (StopSignal() != 0 ? StopSignal() : SIGINT);
}

int Batch::Run() {
    const size_t n = items_.size();
    if (!o_.outputDir.empty()) {
        std::string error;
        if (!dir_.Open(o_.outputDir, error)) {
            std::fprintf(stderr, "dedo: %s: %s\n", DisplayName(o_.outputDir).c_str(), error.c_str());
            return 1;
        }
    }
    if (table_ && o_.allColumns) {
        documents_ = &rows_;
        met_.assign(size_t(host::FieldRowCount()), false);
    } else if (table_) {
        const std::string header = TableHeader(o_.format, o_.columns);
        if (!stdout_.Write(header.data(), header.size())) writeFailed_ = true;
    }
    uint64_t totalBytes = 0;
    for (const Item &it : items_) totalBytes += it.size;
    const bool progress = o_.progress == 1 || (o_.progress == -1 && !o_.quiet && isatty(2) && n > 1);
    progress_ = std::make_unique<Progress>(progress, n, totalBytes);
    if (progress) extract_.progress = &progress_->bytes;
    progress_->Start();

    NullSink nowhere;
    const unsigned jobs = unsigned(std::min<size_t>(jobs_, std::max<size_t>(n, 1)));
    if (jobs == 1)
        RunSequential(names_.empty() ? *documents_ : nowhere);
    else if (!RunParallel(jobs, nowhere))
        return 1;
    progress_->Finish();
    const size_t done = progress_->done.load();

    if (StopSignal() != 0 || host::StopRequested()) return Interrupted(done);
    if (table_ && o_.allColumns && !writeFailed_) {
        TerminalSink safe(stdout_);
        host::ByteSink &out = terminal_ ? static_cast<host::ByteSink &>(safe) : stdout_;
        if (rows_.failed() || !WriteTable(out, o_.format, rows_, met_)) {
            std::fprintf(stderr, "dedo: cannot keep the table's rows: %s\n",
                         rows_.error().empty() ? "cannot read them back" : rows_.error().c_str());
            return 1;
        }
    }
    if (writeFailed_ || !stdout_.error().empty()) {
        std::fprintf(stderr, "dedo: cannot write the output: %s\n",
                     stdout_.lastErrno() ? std::strerror(stdout_.lastErrno()) : "write error");
        return 1;
    }
    // What the limits cut, and what the batch as a whole came to.
    std::string cuts;
    auto add = [&cuts](const std::string &s) { cuts += (cuts.empty() ? "" : ", ") + s; };
    if (textCut_) add("the text of " + Count(textCut_, "document", "documents") + " (--max-text-chars)");
    if (bodyCut_) add("the body of " + Count(bodyCut_, "document", "documents") + " (--max-body-chars)");
    if (fieldsCut_) add(Count(size_t(fieldsCut_), "field's text", "fields' text") + " (--max-field-chars)");
    if (marksCut_) add("field marks of " + Count(marksCut_, "document", "documents") + " (--max-fields)");
    if (!cuts.empty()) std::fprintf(stderr, "dedo: cut at the limits: %s\n", cuts.c_str());
    if (reachedTwice_)
        std::fprintf(stderr, "dedo: %s reached twice, skipped (--follow)\n",
                     Count(reachedTwice_, "file or directory", "files or directories").c_str());
    if (skipped_)
        std::fprintf(stderr, "dedo: %s skipped, their records complete (--resume)\n",
                     Count(skipped_, "document", "documents").c_str());
    const int pruned = o_.prune ? Prune() : 0;
    if (failed_ && n > 1)
        std::fprintf(stderr, "dedo: %zu of %s failed\n", failed_, Count(n, "document", "documents").c_str());
    return failed_ || pruned < 0 ? 1 : 0;
}

// One document after the other, each straight to its output.
void Batch::RunSequential(host::ByteSink &direct) {
    for (size_t i = 0; i < items_.size() && !host::StopRequested(); i++) {
        Outcome r = Process(i, direct);
        const bool interrupted = r.interrupted;
        // Under --output-dir an interrupted document has no record.
        if (!interrupted || names_.empty()) Report(r);
        if (interrupted) break;
    }
}

// `jobs` threads over the ordered window (host/batch/ordered_window.h): a
// document is rendered into a spool of its own, or under --output-dir to
// its file, and reported in input order.  False when no thread started.
bool Batch::RunParallel(unsigned jobs, host::ByteSink &nowhere) {
    host::OrderedWindow<Outcome>::Hooks hooks;
    hooks.work = [&](size_t i) {
        Outcome r;
        if (!names_.empty()) return Process(i, nowhere);
        auto spool = std::make_unique<host::Spool>(spool_.memory);
        host::Input in;
        r = Process(i, *spool, &in);
        if (spool->failed()) {
            // Its output did not fit aside: read again at its turn.
            Outcome again;
            again.again = std::move(in);
            return again;
        }
        r.out = std::move(spool);
        return r;
    };
    hooks.deliver = [&](Outcome &r) {
        // A record is written whole, even when a stop comes while it is.
        if (!r.interrupted || names_.empty()) Report(r);
        return !r.interrupted;
    };
    hooks.stopRequested = [] { return host::StopRequested(); };
    host::OrderedWindow<Outcome> window(jobs, size_t(jobs) * 2, std::move(hooks));
    if (!window.Run(items_.size())) {
        std::fprintf(stderr, "dedo: cannot start a thread\n");
        return false;
    }
    // Under --output-dir the records are written by the threads that read
    // them: those done when the stop came are whole, and count.
    if (!names_.empty())
        for (size_t i = window.delivered(); i < window.started(); i++)
            if (Outcome *r = window.Left(i); r != nullptr && !r->interrupted) Report(*r);
    return true;
}

// --prune: what the batch read tells which records are of inputs that are
// gone (output_dir.h).
int Batch::Prune() {
    PruneInputs in;
    in.operands = operands_;
    for (const Item &it : items_) {
        in.inputs.insert(it.path);
        if (it.kind == Item::kFailed) in.failed.push_back(it.path);
    }
    std::string error;
    const long removed = dir_.Prune(in, error);
    if (removed < 0) {
        std::fprintf(stderr, "dedo: %s: --prune: %s\n", DisplayName(o_.outputDir).c_str(), error.c_str());
        return -1;
    }
    if (removed > 0)
        std::fprintf(stderr, "dedo: %s of inputs that no longer exist removed (--prune)\n",
                     Count(size_t(removed), "record", "records").c_str());
    return int(removed > 0);
}

}  // namespace

int RunBatch(Command command, const BatchOptions &o, const host::FilterApi &api) {
    Collected inputs;
    if (const int status = CollectInputs(o, inputs)) return host::StopRequested() ? Interrupted(0) : status;
    Batch batch(command, o, api, std::move(inputs));
    return batch.Run();
}

}  // namespace dedo::tool
