// The host developer's view of one document: the filter opened on a Python
// file object, read one chunk per call with every routine call turned into
// a typed event, the position record copied out and in, tell and seek, and
// each break answered by the host's policy (a chunking rule or a callable).
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings.h"
#include "chunking.h"
#include "field_names.h"
#include "library.h"
#include "py_buffer.h"
#include "python_file.h"

namespace dedo::python {

namespace {

// One routine call as the host keeps it until the read returns.
struct Event {
    enum Kind : uint8_t { kChars, kBreak, kFieldBegin, kFieldEnd } kind;
    bool haveFirstId = false, haveSecondId = false;
    uint32_t a = 0, b = 0;       // chars: units [a, b); break: kind, -; begin/end: number
    int32_t answer = 0;          // break
    uint32_t firstId = 0, secondId = 0;
};

class FilterSession {
public:
    FilterSession(std::shared_ptr<const Library> lib, py::object file, py::object policy)
        : lib_(std::move(lib)), fileObject_(std::move(file)) {
        SetPolicy(std::move(policy));
        file_.reset(new PythonFile(fileObject_));
        const host::FilterApi &api = lib_->api;
        proc_ = api.allocProc();
        if (proc_ == nullptr) {
            PyErr_SetString(PyExc_MemoryError, "the filter has no memory for an instance");
            throw py::error_already_set();
        }
        uint32_t word = 0;
        api.localUp(0, &word, proc_);
        api.setSoRtn(DEDO_SO_CHAR, DEDO_AS_ROUTINE(Char), proc_);
        api.setSoRtn(DEDO_SO_BREAK, DEDO_AS_ROUTINE(Break), proc_);
        api.setSoRtn(DEDO_SO_FIELD_BEGIN, DEDO_AS_ROUTINE(FieldBegin), proc_);
        api.setSoRtn(DEDO_SO_FIELD_END, DEDO_AS_ROUTINE(FieldEnd), proc_);
        api.setSoRtn(DEDO_SO_FIELD_ID, DEDO_AS_ROUTINE(FieldId), proc_);
        api.setUser(reinterpret_cast<uintptr_t>(this), host::kUserWord2, proc_);
        uint32_t info[4] = {0, 0, 0, 0};
        Busy busy(*this);
        const int16_t rc = api.streamOpen(file_->handle(), 0, 0, info, proc_);
        open_ = true;
        if (rc != 0) {
            Close();
            PyErr_SetString(PyExc_MemoryError, "the filter has no memory for the stream");
            throw py::error_already_set();
        }
        api.streamSection(nullptr, proc_);
        file_->RaiseKeptError();
    }

    ~FilterSession() { Close(); }

    void SetPolicy(py::object policy) {
        if (policy.is_none()) {
            parsed_ = host::ChunkPolicy();
            callable_ = py::none();
        } else if (py::isinstance<py::str>(policy)) {
            std::string error;
            host::ChunkPolicy p;
            if (!host::ChunkPolicy::Parse(policy.cast<std::string>(), p, error)) throw py::value_error(error);
            parsed_ = p;
            callable_ = py::none();
        } else if (PyCallable_Check(policy.ptr())) {
            callable_ = policy;
        } else {
            throw py::type_error("policy must be None, \"every\", \"chars:N\", \"random:SEED\" or a callable");
        }
        policy_ = std::move(policy);
    }
    py::object policy() const { return policy_; }

    // One VwStreamRead: (events, result).
    py::tuple ReadChunk() {
        Check();
        Busy busy(*this);
        events_.clear();
        units_.clear();
        chunkChars_ = 0;
        const int16_t rc = lib_->api.streamRead(nullptr, proc_);
        file_->RaiseKeptError();
        RaisePolicyError();
        return py::make_tuple(Events(), int(rc));
    }

    py::bytes Save() {
        Check();
        char b[DEDO_SAVE_RECORD_SIZE] = {};
        lib_->api.getData(b, proc_);
        return py::bytes(b, sizeof b);
    }

    void Restore(py::handle record) {
        Check();
        const PyBuffer b(record);
        if (b.size() != DEDO_SAVE_RECORD_SIZE)
            throw py::value_error("the position record has " + std::to_string(DEDO_SAVE_RECORD_SIZE) +
                                  " bytes, not " + std::to_string(b.size()));
        lib_->api.setData(b.data(), proc_);
    }

    int Tell() {
        Check();
        Busy busy(*this);
        const int16_t rc = lib_->api.streamTell(nullptr, proc_);
        file_->RaiseKeptError();
        return rc;
    }

    int Seek() {
        Check();
        Busy busy(*this);
        const int16_t rc = lib_->api.streamSeek(nullptr, proc_);
        file_->RaiseKeptError();
        return rc;
    }

    void Close() {
        if (proc_ == nullptr) return;
        if (busy_) throw py::value_error("the filter is in use by another call");
        if (open_) lib_->api.streamClose(nullptr, proc_);
        open_ = false;
        lib_->api.freeProc(proc_);
        proc_ = nullptr;
    }
    bool closed() const { return proc_ == nullptr; }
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
        if (proc_ == nullptr) throw py::value_error("I/O operation on a closed filter");
        if (busy_) throw py::value_error("the filter is in use by another call");
    }

    static FilterSession *Self(uintptr_t u1) { return reinterpret_cast<FilterSession *>(u1); }

    static int32_t DEDO_CALL Char(uint32_t ch, uintptr_t u1, uintptr_t) {
        FilterSession *s = Self(u1);
        s->chunkChars_++;
        if (s->events_.empty() || s->events_.back().kind != Event::kChars) {
            Event e{Event::kChars};
            e.a = e.b = uint32_t(s->units_.size());
            s->events_.push_back(e);
        }
        s->units_.push_back(ch);
        s->events_.back().b = uint32_t(s->units_.size());
        return 0;
    }

    static int32_t DEDO_CALL Break(uint32_t kind, uint32_t, uintptr_t u1, uintptr_t) {
        FilterSession *s = Self(u1);
        Event e{Event::kBreak};
        e.a = kind;
        e.answer = s->Answer(kind);
        s->events_.push_back(e);
        return e.answer;
    }

    static int32_t DEDO_CALL FieldId(uint32_t first, uintptr_t u1, uintptr_t) {
        FilterSession *s = Self(u1);
        s->firstId_ = first;
        s->haveFirstId_ = true;
        return 0;
    }

    static int32_t DEDO_CALL FieldBegin(uint32_t, uint32_t number, const uint32_t *second, uintptr_t u1, uintptr_t) {
        FilterSession *s = Self(u1);
        Event e{Event::kFieldBegin};
        e.a = number;
        e.haveFirstId = s->haveFirstId_;
        e.firstId = s->firstId_;
        e.haveSecondId = second != nullptr;
        e.secondId = second != nullptr ? *second : 0;
        s->haveFirstId_ = false;
        s->events_.push_back(e);
        return 0;
    }

    static int32_t DEDO_CALL FieldEnd(uint32_t, uint32_t number, uintptr_t u1, uintptr_t) {
        FilterSession *s = Self(u1);
        Event e{Event::kFieldEnd};
        e.a = number;
        s->events_.push_back(e);
        return 0;
    }

    // The policy's answer; after a policy error every break stops the read.
    int32_t Answer(uint32_t kind) {
        if (policyError_) return DEDO_CHUNK_ABORT;
        if (callable_.is_none()) return parsed_.Answer(kind, chunkChars_);
        try {
            py::object r = callable_(kind, chunkChars_);
            if (r.is_none()) return 0;
            if (!PyLong_Check(r.ptr())) {
                PyErr_Format(PyExc_TypeError, "the policy answered %s, not an integer", Py_TYPE(r.ptr())->tp_name);
                throw py::error_already_set();
            }
            const long long v = PyLong_AsLongLong(r.ptr());
            if ((v == -1 && PyErr_Occurred()) || v < INT32_MIN || v > INT32_MAX) {
                PyErr_Clear();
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
        py::tuple out(events_.size());
        size_t i = 0;
        for (const Event &e : events_) {
            switch (e.kind) {
            case Event::kChars: out[i] = chars(UnitsText(e.a, e.b)); break;
            case Event::kBreak: out[i] = brk(e.a, e.answer); break;
            case Event::kFieldBegin: {
                const char *keyword = e.haveFirstId && e.haveSecondId ? host::FieldKeyword(e.firstId, e.secondId) : nullptr;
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

    // UTF-16 code units as a str: a high and a low surrogate in a row make
    // one character; a surrogate on its own stays as it came.
    py::str UnitsText(uint32_t from, uint32_t to) const {
        std::u32string s;
        s.reserve(to - from);
        for (uint32_t i = from; i < to; i++) {
            const uint32_t u = units_[i];
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < to && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF) {
                s += char32_t(0x10000 + ((u - 0xD800) << 10) + (units_[i + 1] - 0xDC00));
                i++;
            } else {
                s += char32_t(u <= 0x10FFFF ? u : 0xFFFD);
            }
        }
        return py::reinterpret_steal<py::str>(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, s.data(), Py_ssize_t(s.size())));
    }

    std::shared_ptr<const Library> lib_;
    py::object fileObject_;
    std::unique_ptr<PythonFile> file_;
    ProcRecord *proc_ = nullptr;
    bool open_ = false, busy_ = false;

    py::object policy_ = py::none(), callable_ = py::none();
    host::ChunkPolicy parsed_;
    std::unique_ptr<py::error_already_set> policyError_;

    std::vector<Event> events_;
    std::vector<uint32_t> units_;
    uint64_t chunkChars_ = 0;
    uint32_t firstId_ = 0;
    bool haveFirstId_ = false;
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
}

}  // namespace dedo::python
