// The host developer's view of one document: the reference host's driver
// over a Python file object, one chunk per call with every routine call
// turned into a typed event, the position record copied out and in, tell
// and seek, and each break answered by the host's policy (a chunking rule,
// or a callable).
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bindings.h"
#include "drive/driver.h"
#include "encoding/utf16.h"
#include "library/field_names.h"
#include "library.h"
#include "py_buffer.h"
#include "python_source.h"

namespace dedo::python {

namespace {

// One routine call as the host keeps it until the read returns.
struct Event {
    enum Kind : uint8_t { kChars, kBreak, kFieldBegin, kFieldEnd } kind;
    bool haveFirstId = false, haveSecondId = false;
    uint32_t a = 0, b = 0;  // chars: units [a, b); break: kind; begin, end: number
    int32_t answer = 0;     // break
    uint32_t firstId = 0, secondId = 0;
};

// The calls of one read, in order.
class EventSink : public host::CallSink {
public:
    void Clear() {
        events.clear();
        units.clear();
    }
    void Char(uint32_t ch) override {
        if (events.empty() || events.back().kind != Event::kChars) {
            Event e{Event::kChars};
            e.a = e.b = uint32_t(units.size());
            events.push_back(e);
        }
        units.push_back(ch);
        events.back().b = uint32_t(units.size());
    }
    void Break(uint32_t kind, uint32_t, int32_t answer) override {
        Event e{Event::kBreak};
        e.a = kind;
        e.answer = answer;
        events.push_back(e);
    }
    void FieldId(uint32_t first) override {
        firstId_ = first;
        haveFirstId_ = true;
    }
    void FieldOpen(uint32_t) override {}
    void FieldBegin(uint32_t, uint32_t number, const uint32_t *second) override {
        Event e{Event::kFieldBegin};
        e.a = number;
        e.haveFirstId = haveFirstId_;
        e.firstId = firstId_;
        e.haveSecondId = second != nullptr;
        e.secondId = second != nullptr ? *second : 0;
        haveFirstId_ = false;
        events.push_back(e);
    }
    void FieldEnd(uint32_t, uint32_t number) override {
        Event e{Event::kFieldEnd};
        e.a = number;
        events.push_back(e);
    }

    std::vector<Event> events;
    std::vector<uint32_t> units;  // the characters' UTF-16 code units

private:
    uint32_t firstId_ = 0;
    bool haveFirstId_ = false;
};

class FilterSession {
public:
    FilterSession(std::shared_ptr<const Library> lib, py::object file, py::object policy)
        : lib_(std::move(lib)), fileObject_(std::move(file)) {
        source_ = std::make_shared<PythonSource>(fileObject_);
        file_.reset(new host::FileObject(source_));
        driver_.reset(new host::Driver(lib_->api, *file_, sink_, host::ChunkPolicy()));
        SetPolicy(std::move(policy));
        std::string error;
        bool ok;
        {
            Busy busy(*this);
            ok = driver_->Begin(error);
        }
        source_->RaiseKeptError();
        if (!ok) {  // an OSError with the record's code, as a read that fails so raises
            driver_.reset();
            py::object e = py::module_::import("dedofields._sources").attr("failure")("filter_error", error, py::none());
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
            throw py::error_already_set();
        }
    }

    ~FilterSession() { Close(); }

    void SetPolicy(py::object policy) {
        if (policy.is_none() || py::isinstance<py::str>(policy)) {
            host::ChunkPolicy p;
            std::string error;
            if (!policy.is_none() && !host::ChunkPolicy::Parse(policy.cast<std::string>(), p, error))
                throw py::value_error(error);
            driver_->policy = p;
            driver_->answer = nullptr;
        } else if (PyCallable_Check(policy.ptr())) {
            callable_ = policy;
            driver_->answer = [this](uint32_t kind, uint64_t chars) { return Answer(kind, chars); };
        } else {
            throw py::type_error("policy must be None, \"every\", \"chars:N\", \"random:SEED\" or a callable");
        }
        policy_ = std::move(policy);
    }
    py::object policy() const { return policy_; }

    // One VwStreamRead: (events, result).
    py::tuple ReadChunk() {
        Check();
        int16_t rc;
        {
            Busy busy(*this);
            sink_.Clear();
            rc = driver_->Read();
        }
        source_->RaiseKeptError();
        RaisePolicyError();
        return py::make_tuple(Events(), int(rc));
    }

    py::bytes Save() {
        Check();
        const host::SaveBytes b = driver_->Save();
        return py::bytes(reinterpret_cast<const char *>(b.data()), b.size());
    }

    void Restore(py::handle record) {
        Check();
        const PyBuffer b(record);
        host::SaveBytes save;
        if (b.size() != save.size())
            throw py::value_error("the position record has " + std::to_string(save.size()) + " bytes, not " +
                                  std::to_string(b.size()));
        std::memcpy(save.data(), b.data(), save.size());
        driver_->Restore(save);
    }

    int Tell() { return Entry([this] { return driver_->Tell(); }); }
    int Seek() { return Entry([this] { return driver_->Seek(); }); }

    void Close() {
        if (!driver_) return;
        if (busy_) throw py::value_error("the filter is in use by another call");
        driver_.reset();  // VwStreamClose, VwFreeProc
    }
    bool closed() const { return !driver_; }
    std::string library() const { return lib_->api.path; }

private:
    // The filter is not reentrant: a policy or a file object that calls
    // back into its own filter, or a second thread while the file object
    // has let go of the GIL, is refused.
    struct Busy {
        explicit Busy(FilterSession &s) : s_(s) {
            if (s_.busy_) throw py::value_error("the filter is in use by another call");
            s_.busy_ = true;
        }
        ~Busy() { s_.busy_ = false; }
        FilterSession &s_;
    };

    void Check() const {
        if (!driver_) throw py::value_error("I/O operation on a closed filter");
        if (busy_) throw py::value_error("the filter is in use by another call");
    }

    template <typename Fn>
    int Entry(Fn fn) {
        Check();
        int16_t rc;
        {
            Busy busy(*this);
            rc = fn();
        }
        source_->RaiseKeptError();
        return rc;
    }

    // The callable's answer; after an error of its own every break stops
    // the read (-4), and the error is raised once the read has returned.
    int32_t Answer(uint32_t kind, uint64_t chars) {
        if (policyError_) return DEDO_CHUNK_ABORT;
        try {
            py::object r = callable_(kind, chars);
            if (r.is_none()) return 0;
            if (!PyLong_Check(r.ptr())) {
                PyErr_Format(PyExc_TypeError, "the policy answered %s, not an integer", Py_TYPE(r.ptr())->tp_name);
                throw py::error_already_set();
            }
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(r.ptr(), &overflow);
            if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
                PyErr_SetString(PyExc_OverflowError, "the policy's answer does not fit in 32 bits");
                throw py::error_already_set();
            }
            return int32_t(v);
        } catch (py::error_already_set &e) {
            policyError_.reset(new py::error_already_set(std::move(e)));
        }
        return DEDO_CHUNK_ABORT;
    }

    void RaisePolicyError() {
        if (!policyError_) return;
        std::unique_ptr<py::error_already_set> e = std::move(policyError_);
        e->restore();
        throw py::error_already_set();
    }

    py::tuple Events() {
        // Kept for the life of the process, never destroyed after the interpreter.
        static const py::object &types = *new py::object(py::module_::import("dedofields._events"));
        static const py::object &chars = *new py::object(types.attr("Chars"));
        static const py::object &brk = *new py::object(types.attr("Break"));
        static const py::object &begin = *new py::object(types.attr("FieldBegin"));
        static const py::object &end = *new py::object(types.attr("FieldEnd"));
        py::tuple out(sink_.events.size());
        size_t i = 0;
        for (const Event &e : sink_.events) {
            switch (e.kind) {
            case Event::kChars: out[i] = chars(UnitsText(e.a, e.b)); break;
            case Event::kBreak: out[i] = brk(e.a, e.answer); break;
            case Event::kFieldBegin: {
                const char *keyword =
                    e.haveFirstId && e.haveSecondId ? host::FieldKeyword(e.firstId, e.secondId) : nullptr;
                out[i] = begin(e.a, e.haveFirstId ? py::object(py::int_(e.firstId)) : py::none(),
                               e.haveSecondId ? py::object(py::int_(e.secondId)) : py::none(),
                               keyword != nullptr ? py::object(py::str(keyword)) : py::none());
                break;
            }
            case Event::kFieldEnd: out[i] = end(e.a); break;
            }
            i++;
        }
        return out;
    }

    // UTF-16 code units as a str, paired as encoding/utf16.h says; a lone
    // surrogate stays as it came, a value past U+10FFFF is U+FFFD.
    py::str UnitsText(uint32_t from, uint32_t to) const {
        const std::vector<uint32_t> &u = sink_.units;
        std::u32string s;
        s.reserve(to - from);
        for (uint32_t i = from; i < to; i++) {
            if (host::IsHighSurrogate(u[i]) && i + 1 < to && host::IsLowSurrogate(u[i + 1])) {
                s += char32_t(host::JoinSurrogates(u[i], u[i + 1]));
                i++;
            } else {
                s += char32_t(u[i] <= 0x10FFFF ? u[i] : 0xFFFD);
            }
        }
        PyObject *str = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, s.data(), Py_ssize_t(s.size()));
        if (str == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(str);
    }

    std::shared_ptr<const Library> lib_;
    py::object fileObject_;
    std::shared_ptr<PythonSource> source_;
    std::unique_ptr<host::FileObject> file_;
    EventSink sink_;
    std::unique_ptr<host::Driver> driver_;  // after what it uses
    bool busy_ = false;

    py::object policy_ = py::none(), callable_ = py::none();
    std::unique_ptr<py::error_already_set> policyError_;
};

}  // namespace

void BindFilter(py::module_ &m) {
    py::class_<FilterSession>(m, "FilterSession")
        .def(py::init([](const LibraryHandle &lib, py::object file, py::object policy) {
                 return new FilterSession(lib.lib, std::move(file), std::move(policy));
             }),
             py::arg("library"), py::arg("file"), py::arg("policy"))
        .def("read_chunk", &FilterSession::ReadChunk)
        .def("save", &FilterSession::Save)
        .def("restore", &FilterSession::Restore)
        .def("tell", &FilterSession::Tell)
        .def("seek", &FilterSession::Seek)
        .def("close", &FilterSession::Close)
        .def_property_readonly("closed", &FilterSession::closed)
        .def_property_readonly("library", &FilterSession::library)
        .def_property("policy", &FilterSession::policy, &FilterSession::SetPolicy);
    m.def(
        "remaining_size", [](py::handle file) { return MeasureFileObject(file).size; }, py::arg("file"),
        "The bytes from a file object's position to its end; the position is kept.");
}

}  // namespace dedo::python
