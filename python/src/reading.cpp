// read() and read_many(): documents from paths, bytes and file objects
// through the host's reader (host/read/extract.h), with the GIL released while
// the filter works; Ctrl-C ends a wait for input.  read_many reads on
// threads of its own and hands the documents back in input order, at most
// two per thread ahead.
// write_record() streams a file's record to a file descriptor instead.
#include <pybind11/pybind11.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bindings.h"
#include "document.h"
#include "files/stop.h"
#include "ordered_pool.h"
#include "output/record_writer.h"
#include "read/extract.h"
#include "py_buffer.h"
#include "python_source.h"
#include "reading.h"

namespace dedo::python {

namespace {

// A path's bytes as the system takes them: a NUL would end the name there,
// so it is refused as open() refuses it.
std::string PathBytes(py::handle path) {
    std::string bytes = path.cast<std::string>();
    if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return bytes;
}

// A path is a file: "-" is the file of that name, not standard input.
host::Input PathInput(const std::string &path) {
    host::Input in = host::OpenInput(path == "-" ? "./-" : path, host::InputKind::kNamed);
    in.facts.name = path;
    return in;
}

}  // namespace

Job Prepare(int kind, py::object name, py::handle payload, Hold &hold) {
    Job job;
    hold.name = std::move(name);
    switch (kind) {
    case Job::kPath:
        job.kind = Job::kPath;
        job.path = PathBytes(payload);
        break;
    case Job::kMemory:
        hold.buffer.reset(new PyBuffer(payload));
        job.kind = Job::kMemory;
        job.data = hold.buffer->data();
        job.size = hold.buffer->size();
        break;
    case Job::kObject:
        hold.object.reset(new PythonSource(payload));
        job.kind = Job::kObject;
        job.object = hold.object.get();
        break;
    case Job::kReady:  // nothing to read: the job stays kNone
        hold.ready = py::reinterpret_borrow<py::object>(payload);
        break;
    default: throw py::value_error("unknown source kind");
    }
    return job;
}

host::Input InputOf(const Job &job) {
    switch (job.kind) {
    case Job::kPath: return PathInput(job.path);
    case Job::kMemory: return host::SourceInput(std::make_shared<host::MemorySource>(job.data, job.size));
    case Job::kObject:
        // Not owned here: the Hold keeps it, and it goes with the GIL.
        return host::SourceInput(std::shared_ptr<host::ByteSource>(std::shared_ptr<host::ByteSource>(), job.object));
    case Job::kNone:
    case Job::kReady: break;
    }
    return host::Input();
}

void RaiseSourceError(Hold &hold) {
    if (hold.error) {
        std::unique_ptr<py::error_already_set> e = std::move(hold.error);
        e->restore();
        throw py::error_already_set();
    }
    if (hold.object) hold.object->RaiseKeptError();
}

namespace {

// Writes to a file descriptor, counting the bytes and their CRC-32 (zlib's,
// the one Python's zlib.crc32 computes).
class CrcFdSink : public host::ByteSink {
public:
    CrcFdSink(int fd, uint32_t crc) : fd_(fd), crc_(crc) {}
    bool Write(const char *data, size_t size) override {
        if (!fd_.Write(data, size)) {
            error_ = fd_.error();
            return false;
        }
        for (size_t done = 0; done < size;) {  // zlib counts in uInt
            const uInt n = uInt(std::min<size_t>(size - done, size_t(1) << 30));
            crc_ = uint32_t(crc32(crc_, reinterpret_cast<const Bytef *>(data + done), n));
            done += n;
        }
        written_ += size;
        return true;
    }
    uint32_t crc() const { return crc_; }
    uint64_t written() const { return written_; }
    int lastErrno() const { return fd_.lastErrno(); }

private:
    host::FdSink fd_;
    uint32_t crc_;
    uint64_t written_ = 0;
};

// Without the GIL.
std::shared_ptr<const host::Document> ReadJob(const host::FilterApi &api, const host::ExtractOptions &options,
                                              const Job &job) {
    if (job.kind == Job::kNone) return nullptr;
    host::DocumentBuilder b;
    if (job.kind == Job::kMemory) b.sizeHint = job.size;
    host::ReadDocument(api, InputOf(job), options, b);
    return std::make_shared<const host::Document>(std::move(b.doc));
}

// With the GIL: the file object's own exception first, else the document.
py::object Finish(Hold &hold, std::shared_ptr<const host::Document> doc) {
    RaiseSourceError(hold);
    if (!hold.ready.is_none()) return hold.ready;
    return MakeDocument(std::move(doc), hold.name);
}

// A read on the calling thread that Ctrl-C ends while it waits for input
// (a FIFO without a writer, say): the wait looks at the interpreter's
// signals every 100 ms, and what a handler raised (KeyboardInterrupt) is
// kept and raised once the reader is done.  Made and raised with the GIL;
// the read runs without it, in a StopScope of token().
class SignalWait {
public:
    SignalWait() {
        token_.check = [this] {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() == 0) return false;
            raised_.reset(new py::error_already_set());
            return true;
        };
    }
    host::StopToken &token() { return token_; }
    void RaiseKept() {
        if (!raised_) return;
        std::unique_ptr<py::error_already_set> e = std::move(raised_);
        e->restore();
        throw py::error_already_set();
    }

private:
    host::StopToken token_;
    std::unique_ptr<py::error_already_set> raised_;
};

struct Result {
    std::shared_ptr<const host::Document> doc;
};

class ReadMany;
std::mutex g_liveMutex;
std::set<ReadMany *> g_live;  // stopped at exit, before the interpreter goes

class ReadMany {
public:
    ReadMany(const LibraryHandle &lib, const OptionsHandle &options, py::object sources, py::object classify,
             unsigned jobs)
        : lib_(lib.lib), options_(options.options), sources_(py::iter(sources)), classify_(std::move(classify)),
          pool_(jobs, 2, [this](Job &job) {
              host::StopScope scope(stop_);
              return Result{ReadJob(lib_->api, options_, job)};
          }) {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.insert(this);
    }

    ~ReadMany() {
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            g_live.erase(this);
        }
        Stop();
    }

    // Ends the iteration: drops what is not started and what is not taken,
    // and stops what runs (a wait for input ends, a read at its next line
    // break) and waits for it.  The GIL is let go meanwhile, since a reading
    // thread may be waiting for it; a second caller waits for the first.
    void Stop() {
        stop_.Request();
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(stopping_);
            pool_.Stop();
        }
        holds_.clear();  // no thread uses them now
    }

    py::object Next() {
        if (pool_.stopped()) throw py::stop_iteration();
        Fill();
        if (holds_.empty()) throw py::stop_iteration();
        Result r;
        for (;;) {
            bool got;
            {
                py::gil_scoped_release nogil;
                got = pool_.TakeNext(r, std::chrono::milliseconds(100));
            }
            if (got) break;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C while waiting
            if (pool_.stopped()) throw py::stop_iteration();  // closed by another thread
        }
        if (holds_.empty()) throw py::stop_iteration();  // closed by another thread meanwhile
        Hold hold = std::move(holds_.front());
        holds_.pop_front();
        py::object doc = Finish(hold, std::move(r.doc));
        Fill();  // the threads go on while the caller works on this one
        return doc;
    }

    static void StopAll() {
        std::set<ReadMany *> live;
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            live = g_live;
        }
        for (ReadMany *r : live) r->Stop();
    }

private:
    // Takes sources from the iterator while fewer than the window are in
    // flight.  A source that can't be taken (a bad type, an error from the
    // iterator) is raised in its turn; the iterator is not asked again after
    // an error of its own.
    void Fill() {
        while (!exhausted_ && !pool_.stopped() && pool_.inFlight() < pool_.window()) {
            Hold hold;
            Job job;
            try {
                PyObject *next = PyIter_Next(sources_.ptr());
                if (next == nullptr) {
                    exhausted_ = true;
                    if (PyErr_Occurred()) throw py::error_already_set();
                    break;
                }
                py::object item = py::reinterpret_steal<py::object>(next);
                py::tuple c = classify_(item);
                job = Prepare(c[0].cast<int>(), c[1], c[2], hold);
            } catch (py::error_already_set &e) {
                hold = Hold();
                hold.error.reset(new py::error_already_set(std::move(e)));
                job = Job();
            } catch (const py::builtin_exception &e) {
                e.set_error();
                hold = Hold();
                hold.error.reset(new py::error_already_set());
                job = Job();
            }
            holds_.push_back(std::move(hold));
            pool_.Submit(std::move(job));
        }
    }

    std::shared_ptr<const Library> lib_;
    host::ExtractOptions options_;
    py::iterator sources_;
    py::object classify_;
    bool exhausted_ = false;
    std::deque<Hold> holds_;  // one per job in the pool, oldest first
    host::StopToken stop_;    // the reading threads read for it
    std::mutex stopping_;
    OrderedPool<Job, Result> pool_;  // last: its threads use the members above
};

}  // namespace

void BindReading(py::module_ &m) {
    py::class_<OptionsHandle>(m, "Options")
        .def(py::init([](py::object maxText, py::object maxBody, py::object maxField, py::object maxFields, bool noText,
                         py::object chunk) {
                 auto limit = [](py::object v) { return v.is_none() ? host::kNoLimit : v.cast<uint64_t>(); };
                 OptionsHandle o;
                 o.options.maxTextChars = limit(maxText);
                 o.options.maxBodyChars = limit(maxBody);
                 o.options.maxFieldChars = limit(maxField);
                 o.options.maxFields = limit(maxFields);
                 o.options.noText = noText;
                 if (!chunk.is_none()) {
                     std::string error;
                     if (!host::ChunkPolicy::Parse(chunk.cast<std::string>(), o.options.chunk, error))
                         throw py::value_error(error);
                 }
                 return o;
             }),
             py::arg("max_text_chars"), py::arg("max_body_chars"), py::arg("max_field_chars"), py::arg("max_fields"),
             py::arg("no_text"), py::arg("chunk"));
    m.attr("default_chunk") = host::ExtractOptions().chunk.Describe();

    m.def("read", [](const LibraryHandle &lib, const OptionsHandle &options, int kind, py::object name,
                     py::object payload) {
        Hold hold;
        const Job job = Prepare(kind, std::move(name), payload, hold);
        std::shared_ptr<const host::Document> doc;
        SignalWait wait;
        {
            py::gil_scoped_release nogil;
            host::StopScope scope(wait.token());
            doc = ReadJob(lib.lib->api, options.options, job);
        }
        wait.RaiseKept();
        return Finish(hold, std::move(doc));
    });

    m.def(
        "write_record",
        [](const LibraryHandle &lib, const OptionsHandle &options, const py::bytes &name, int fd, uint32_t crc) {
            const std::string path = PathBytes(name);
            CrcFdSink out(fd, crc);
            host::JsonRecordWriter w(out, false, host::SpoolOptions(), options.options.bufferBytes);
            SignalWait wait;
            {
                py::gil_scoped_release nogil;
                host::StopScope scope(wait.token());
                host::ReadDocument(lib.lib->api, PathInput(path), options.options, w);
            }
            wait.RaiseKept();
            if (w.failed()) {
                errno = out.lastErrno() != 0 ? out.lastErrno() : EIO;
                PyErr_SetFromErrno(PyExc_OSError);
                throw py::error_already_set();
            }
            const host::DocumentSummary &s = w.summary();
            py::list errors;
            for (const host::RecordError &e : s.errors)
                errors.append(py::make_tuple(host::ErrorCodeName(e.code), e.message));
            return py::make_tuple(out.written(), out.crc(), s.counts.fields, s.counts.bytes, std::move(errors));
        },
        py::arg("library"), py::arg("options"), py::arg("path"), py::arg("fd"), py::arg("crc"),
        "Streams the record of the file at path (bytes) to fd as `dedo json` writes it, in bounded\n"
        "memory and without the GIL; answers (bytes written, the CRC-32 from crc on over them,\n"
        "fields, bytes read, the record's errors as (code, message)).  OSError when fd can't be written.");

    py::class_<ReadMany>(m, "ReadMany")
        .def(py::init<const LibraryHandle &, const OptionsHandle &, py::object, py::object, unsigned>(),
             py::arg("library"), py::arg("options"), py::arg("sources"), py::arg("classify"), py::arg("jobs"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &ReadMany::Next)
        .def("close", &ReadMany::Stop, "Stop reading: what is not taken yet is dropped, and the iteration ends.");
    m.def("_stop_all", &ReadMany::StopAll);
}

}  // namespace dedo::python
