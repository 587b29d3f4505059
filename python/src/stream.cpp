// dedofields.stream(): one document's fields as they close and its body
// in pieces, in document order.  The host's reader runs on a thread of its
// own and hands what it reports through a queue of a few pieces, which the
// iterator takes from with the GIL: memory stays flat for any document.
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bindings.h"
#include "document.h"
#include "files/stop.h"
#include "read/extract.h"
#include "reading.h"

namespace dedo::python {

namespace {

// The body goes out in pieces of at most this many bytes of UTF-8.
constexpr size_t kBodyPiece = size_t(64) << 10;
// What the reader reports goes over in batches of about this many bytes of
// text (or this many items), and the reader waits while this many batches
// are queued: a few hundred KiB ahead at most.
constexpr size_t kBatchBytes = size_t(64) << 10;
constexpr size_t kBatchItems = 1024;
constexpr size_t kQueueBatches = 3;

struct Item {
    enum Kind : uint8_t { kBody, kField, kEnd } kind = kBody;
    std::string text;
    host::FieldInfo field;
    std::unique_ptr<host::Document> end;  // kEnd: the document without its text and fields
};

struct Batch {
    std::vector<Item> items;
    size_t bytes = 0;
};

// The batches between the reader's thread, which waits in Push while the
// queue is full, and the iterator, which waits in Take.
class Queue {
public:
    void Push(Batch batch) {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return stopped_ || batches_.size() < kQueueBatches; });
        if (stopped_) return;
        batches_.push_back(std::move(batch));
        ready_.notify_one();
    }
    // False when none came within the wait.
    bool Take(Batch &batch, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mu_);
        if (!ready_.wait_for(lock, wait, [&] { return !batches_.empty(); })) return false;
        batch = std::move(batches_.front());
        batches_.pop_front();
        room_.notify_one();
        return true;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mu_);
        stopped_ = true;
        batches_.clear();
        room_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::deque<Batch> batches_;
    bool stopped_ = false;
};

// The length of the longest start of s, at most n bytes, that ends between
// characters.
size_t CutBefore(std::string_view s, size_t n) {
    if (n >= s.size()) return s.size();
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) n--;
    return n;
}

class StreamSink : public host::DocumentSink {
public:
    explicit StreamSink(Queue &q) : q_(q) { batch_.items.reserve(kBatchItems); }

    void PieceFor(uint8_t to, uint64_t mark, std::string_view piece) override {
        if (to & host::kToBody) Body(piece);
        if (to & host::kToField) FieldText(mark, piece);
    }
    void Body(std::string_view piece) override {
        while (!piece.empty()) {
            if (body_.size() + piece.size() > kBodyPiece) Flush();
            const size_t n = CutBefore(piece, kBodyPiece - body_.size());
            body_.append(piece.substr(0, n));
            piece.remove_prefix(n);
        }
    }
    void Begin(const host::InputFacts &facts, const host::RecordShape &shape) override {
        end_.reset(new host::Document);
        end_->facts = facts;
        end_->shape = shape;
    }
    void FieldBegin(const host::FieldHead &head) override {
        Flush();  // the body before the field comes first
        open_.push_back({head.mark, std::string()});
    }
    void FieldText(uint64_t mark, std::string_view piece) override {
        for (auto &o : open_)
            if (o.first == mark) o.second.append(piece);
    }
    void FieldEnd(const host::FieldInfo &info) override {
        for (size_t i = 0; i < open_.size(); i++) {
            if (open_[i].first != info.mark) continue;
            Flush();
            Item item;
            item.kind = Item::kField;
            item.text = std::move(open_[i].second);
            item.field = info;
            open_.erase(open_.begin() + std::ptrdiff_t(i));
            Add(std::move(item));
            return;
        }
    }
    void EndWithoutBegin(uint64_t, uint32_t number) override {
        if (end_) end_->endsWithoutBegin.push_back(number);
    }
    void End(const host::DocumentSummary &summary) override {
        Flush();
        Item item;
        item.kind = Item::kEnd;
        item.end = std::move(end_);
        if (!item.end) item.end.reset(new host::Document);
        item.end->summary = summary;
        Add(std::move(item));
        q_.Push(std::move(batch_));
    }

private:
    void Flush() {
        if (body_.empty()) return;
        Item item;
        item.text = std::move(body_);
        body_ = std::string();
        Add(std::move(item));
    }
    void Add(Item item) {
        batch_.bytes += item.text.size();
        batch_.items.push_back(std::move(item));
        if (batch_.bytes >= kBatchBytes || batch_.items.size() >= kBatchItems) {
            q_.Push(std::move(batch_));
            batch_ = Batch();
            batch_.items.reserve(kBatchItems);
        }
    }

    Queue &q_;
    Batch batch_;
    std::unique_ptr<host::Document> end_;
    std::string body_;
    std::vector<std::pair<uint64_t, std::string>> open_;  // the fields open: mark, text so far
};

class Stream;
std::mutex g_liveMutex;
std::set<Stream *> g_live;  // stopped at exit, before the interpreter goes

class Stream {
public:
    Stream(const LibraryHandle &lib, const OptionsHandle &options, int kind, py::object name, py::handle payload)
        : lib_(lib.lib), options_(options.options) {
        job_ = Prepare(kind, std::move(name), payload, hold_);
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            g_live.insert(this);
        }
        try {
            reader_ = std::thread([this] {
                host::StopScope scope(stop_);
                StreamSink sink(queue_);
                if (job_.kind == Job::kNone)  // a document made already: its end only
                    sink.End(host::DocumentSummary());
                else
                    host::ReadDocument(lib_->api, InputOf(job_), options_, sink);
            });
        } catch (const std::system_error &) {
            Forget();
            throw std::runtime_error("cannot start the thread that reads the document");
        }
    }
    ~Stream() {
        Forget();
        Stop();
    }

    // The next piece of the body (str) or field (Field); at the end,
    // StopIteration, or the OSError of a document that could not be read.
    py::object Next() {
        while (next_ == batch_.items.size()) {
            if (!end_.is_none() || stopped_) throw py::stop_iteration();
            Batch b;
            bool got;
            {
                py::gil_scoped_release nogil;
                got = queue_.Take(b, std::chrono::milliseconds(100));
            }
            if (got && stopped_) {
                throw py::stop_iteration();  // closed from another thread meanwhile
            } else if (got) {
                batch_ = std::move(b);
                next_ = 0;
            } else if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();  // Ctrl-C while waiting
            }
        }
        Item &item = batch_.items[next_++];
        switch (item.kind) {
        case Item::kBody:
            if (PyObject *str = PyUnicode_DecodeUTF8(item.text.data(), Py_ssize_t(item.text.size()), "replace"))
                return py::reinterpret_steal<py::object>(str);
            throw py::error_already_set();
        case Item::kField: return MakeField(item.field, item.text);
        case Item::kEnd: break;
        }
        std::unique_ptr<host::Document> end = std::move(item.end);
        batch_ = Batch();
        next_ = 0;
        Stop();
        RaiseSourceError(hold_);  // what the file object raised, if it did
        end_ = hold_.ready.is_none() ? MakeDocument(std::shared_ptr<const host::Document>(std::move(end)), hold_.name)
                                     : hold_.ready;
        py::object failure = end_.attr("_failure")();
        if (!failure.is_none()) {
            py::object e = py::module_::import("dedofields._sources").attr("failure")(py::tuple(failure)[0], py::tuple(failure)[1], hold_.name);
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
            throw py::error_already_set();
        }
        throw py::stop_iteration();
    }

    // Ends the reading (at its next line break, or a wait for input) and
    // waits for its thread; the GIL is let go meanwhile, since a reading
    // thread may be waiting for it.
    void Stop() {
        // The queue first: a reader that ends because it was stopped hands
        // over no end, and the iteration ends without a document.
        stopped_ = true;
        queue_.Stop();
        stop_.Request();
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(stopping_);
        if (reader_.joinable()) reader_.join();
    }

    py::object path() const { return hold_.name; }
    // A member of the document once the iteration is over, else None.
    py::object End(const char *member) const { return end_.is_none() ? py::object(py::none()) : end_.attr(member); }

    static void StopAll() {
        std::set<Stream *> live;
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            live = g_live;
        }
        for (Stream *s : live) s->Stop();
    }

private:
    void Forget() {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.erase(this);
    }

    std::shared_ptr<const Library> lib_;
    host::ExtractOptions options_;
    Hold hold_;
    Job job_;
    Queue queue_;
    host::StopToken stop_;
    std::mutex stopping_;
    std::atomic<bool> stopped_{false};
    Batch batch_;  // taken from the queue, items before next_ given
    size_t next_ = 0;
    py::object end_ = py::none();  // the document without its text and fields, once over
    std::thread reader_;           // last: it uses the members above
};

}  // namespace

void BindStream(py::module_ &m) {
    py::class_<Stream>(m, "Stream",
                       "The iterator dedofields.stream() gives: in document order, a str for each piece of the\n"
                       "body (at most 64 KiB of UTF-8, cut between characters) and a Field for each field once\n"
                       "it is closed.  Once the iteration is over, counts, errors and chunks are the document's,\n"
                       "as read() gives them (None before).  close(), or leaving a with block, stops the reading.")
        .def(py::init<const LibraryHandle &, const OptionsHandle &, int, py::object, py::handle>(), py::arg("library"),
             py::arg("options"), py::arg("kind"), py::arg("name"), py::arg("payload"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Stream::Next)  // for the type's users; next() takes the slot below
        .def("close", &Stream::Stop, "Stop reading: the iteration ends.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Stream &s, py::args) { s.Stop(); })
        .def_property_readonly("path", &Stream::path, "The path as given; None for bytes and file objects.")
        .def_property_readonly("counts", [](const Stream &s) { return s.End("counts"); })
        .def_property_readonly("errors", [](const Stream &s) { return s.End("errors"); })
        .def_property_readonly("chunks", [](const Stream &s) { return s.End("chunks"); });
    m.def("_stop_streams", &Stream::StopAll);
    // next() on a stream calls Next() straight from the type's slot, not
    // through the method's dispatch: a field-heavy document gives millions
    // of items, and the dispatch cost a third of the time.
    auto *type = reinterpret_cast<PyTypeObject *>(m.attr("Stream").ptr());
    type->tp_iternext = [](PyObject *self) -> PyObject * {
        try {
            return py::cast<Stream &>(py::handle(self)).Next().release().ptr();
        } catch (py::stop_iteration &) {
            return nullptr;  // the end: no exception set
        } catch (py::builtin_exception &e) {
            e.set_error();
        } catch (py::error_already_set &e) {
            e.restore();
        } catch (const std::exception &e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
        return nullptr;
    };
    PyType_Modified(type);
}

}  // namespace dedo::python
