// The Document class; see document.h.  Fields are the package's Field
// named tuples, made here directly as tuples of that type.
#include "document.h"

#include <cstring>
#include <optional>
#include <unordered_map>

#include <pybind11/stl.h>

#include "dict_builder.h"
#include "library/field_names.h"
#include "output/record_writer.h"
#include "record/typed_fields.h"

namespace dedo::python {

namespace {

// The package's named tuple types, looked up once and kept for the life of
// the process (never destroyed after the interpreter).
struct TupleTypes {
    PyTypeObject *field, *error, *address, *date;
};

PyTypeObject *TupleType(const char *module, const char *name, Py_ssize_t size) {
    py::object type = py::module_::import(module).attr(name);
    auto *t = reinterpret_cast<PyTypeObject *>(type.ptr());
    // A subclass of tuple with no instance dict, as named tuples are: its
    // instances are made as tuples of that type.
    if (!PyType_Check(type.ptr()) || !PyType_IsSubtype(t, &PyTuple_Type) || t->tp_dictoffset != 0 ||
        t->tp_itemsize != sizeof(PyObject *) || py::len(type.attr("_fields")) != size_t(size))
        throw py::type_error(std::string(module) + "." + name + " is not a named tuple of the expected size");
    Py_INCREF(t);
    return t;
}

const TupleTypes &Types() {
    static const TupleTypes *types = new TupleTypes{TupleType("dedofields._document", "Field", 11),
                                                    TupleType("dedofields._document", "RecordError", 2),
                                                    TupleType("dedofields._document", "Address", 2),
                                                    TupleType("dedofields._document", "DocumentDate", 3)};
    return *types;
}

// A tuple of type t with the items given (references stolen).
py::object NewTuple(PyTypeObject *t, std::initializer_list<PyObject *> items) {
    PyObject *tuple = t->tp_alloc(t, Py_ssize_t(items.size()));
    if (tuple == nullptr) {
        for (PyObject *item : items) Py_XDECREF(item);
        throw py::error_already_set();
    }
    Py_ssize_t i = 0;
    bool failed = false;
    for (PyObject *item : items) {
        failed |= item == nullptr;
        PyTuple_SET_ITEM(tuple, i++, item);  // a null item stays null until the tuple goes
    }
    if (failed) {
        Py_DECREF(tuple);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(tuple);
}

PyObject *Utf8(const std::string &s) { return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace"); }

// A constant string of the host's (a keyword, a close name) as one interned
// str, made on first use and kept.
PyObject *Constant(const char *s) {
    static auto *made = new std::unordered_map<const char *, PyObject *>();
    auto it = made->find(s);
    if (it == made->end()) {
        PyObject *str = PyUnicode_InternFromString(s);
        if (str == nullptr) return nullptr;
        it = made->emplace(s, str).first;
    }
    Py_INCREF(it->second);
    return it->second;
}

// An identifier as an int: those of the field table's rows made once and
// kept (a field-heavy document repeats them millions of times), any other
// made each time.
PyObject *Id(uint32_t value, bool ofTheTable) {
    if (!ofTheTable) return PyLong_FromUnsignedLong(value);
    static auto *made = new std::unordered_map<uint32_t, PyObject *>();
    auto it = made->find(value);
    if (it == made->end()) {
        PyObject *n = PyLong_FromUnsignedLong(value);
        if (n == nullptr) return nullptr;
        it = made->emplace(value, n).first;
    }
    Py_INCREF(it->second);
    return it->second;
}

// A tuple of str, int, bool and None (or of such tuples) can be in no
// cycle: the collector need not follow it.  The interpreter does the same
// for plain tuples once it has looked at them.
void Untrack(PyObject *tuple) {
    if (PyObject_GC_IsTracked(tuple)) PyObject_GC_UnTrack(tuple);
}

// No collection while many objects are made at once.
class NoCollection {
public:
    NoCollection() : was_(PyGC_Disable()) {}
    ~NoCollection() {
        if (was_) PyGC_Enable();
    }

private:
    int was_;
};
PyObject *Ref(PyObject *o) {
    Py_INCREF(o);
    return o;
}
PyObject *NoneRef() { return Ref(Py_None); }
PyObject *BoolRef(bool b) { return Ref(b ? Py_True : Py_False); }
PyObject *Utf8View(std::string_view s) { return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace"); }

// A time as RFC 3339, as the record writes it.
PyObject *TimeString(const host::MailTime &t) {
    char buf[host::MailTime::kFormatBytes];
    return PyUnicode_FromStringAndSize(buf, Py_ssize_t(t.Format(buf)));
}

// A field's typed members (time, timestamp, addresses, value), each a new
// reference, None where the value has none: the host's rules, as the
// record's are.
struct TypedItems {
    PyObject *time, *timestamp, *addresses, *value;
};
TypedItems TypedItemsOf(const host::FieldInfo &info, std::string_view text, host::TypedValue &v,
                        PyTypeObject *address) {
    TypedItems out{nullptr, nullptr, nullptr, nullptr};
    if (host::RuleOfRow(info.row) != host::ValueRule::kText && host::ParseFieldValue(info, text, v)) {
        switch (v.rule) {
        case host::ValueRule::kTime:
        case host::ValueRule::kTraceTime:
            out.time = TimeString(v.time);
            if (v.time.HasZone()) out.timestamp = PyLong_FromLongLong(v.time.Timestamp());
            break;
        case host::ValueRule::kAddresses: {
            PyObject *list = PyTuple_New(Py_ssize_t(v.addresses.size()));
            for (size_t i = 0; list != nullptr && i < v.addresses.size(); i++) {
                const host::AddressList::Entry e = v.addresses[i];
                PyTuple_SET_ITEM(list, Py_ssize_t(i),
                                 NewTuple(address, {Utf8View(e.name), Utf8View(e.address)}).release().ptr());
            }
            out.addresses = list;
            break;
        }
        case host::ValueRule::kInteger: out.value = PyLong_FromLongLong(v.integer); break;
        case host::ValueRule::kText: break;
        }
    }
    if (out.time == nullptr) out.time = NoneRef();
    if (out.timestamp == nullptr) out.timestamp = NoneRef();
    if (out.addresses == nullptr) out.addresses = NoneRef();
    if (out.value == nullptr) out.value = NoneRef();
    return out;
}

}  // namespace

// A Field tuple; value is scratch room for the typed members, kept by a
// caller that makes many.
py::object MakeField(const host::FieldInfo &info, std::string_view text, host::TypedValue &value) {
    const TupleTypes &types = Types();
    const TypedItems typed = TypedItemsOf(info, text, value, types.address);
    py::object t = NewTuple(types.field,
                            {PyLong_FromUnsignedLong(info.number),
                             info.keyword != nullptr ? Constant(info.keyword) : NoneRef(),
                             info.haveFirstId ? Id(info.firstId, info.row >= 0) : NoneRef(),
                             Id(info.secondId, info.row >= 0), Utf8View(text), BoolRef(info.cut),
                             Constant(host::FieldCloseName(info.close)), typed.time, typed.timestamp, typed.addresses,
                             typed.value});
    Untrack(t.ptr());
    return t;
}

py::object MakeField(const host::FieldInfo &info, std::string_view text) {
    host::TypedValue value;
    return MakeField(info, text, value);
}

namespace {

class Document {
public:
    Document(std::shared_ptr<const host::Document> d, py::object path) : doc_(std::move(d)), path_(std::move(path)) {}

    const host::Document &doc() const { return *doc_; }
    py::object path() const { return path_; }

    py::object fields() {
        if (!fields_) {
            NoCollection nogc;
            py::tuple out(doc_->fields.size());
            size_t i = 0;
            host::TypedValue value;
            for (const host::Field &f : doc_->fields)
                PyTuple_SET_ITEM(out.ptr(), Py_ssize_t(i++), MakeField(f.info, f.text, value).release().ptr());
            Untrack(out.ptr());
            fields_ = std::move(out);
        }
        return fields_;
    }

    py::object text() {
        if (!text_) text_ = HasText() ? py::reinterpret_steal<py::object>(Checked(Utf8(doc_->text))) : py::none();
        return text_;
    }
    py::object body() {
        if (!body_) body_ = HasText() ? py::reinterpret_steal<py::object>(Checked(Utf8(doc_->body))) : py::none();
        return body_;
    }

    py::object counts() {
        if (!counts_) {
            py::dict d;
            const host::Counts &c = doc_->summary.counts;
#define DEDO_PYTHON_COUNT(name) d[#name] = c.name;
            DEDO_RECORD_COUNTS(DEDO_PYTHON_COUNT)
#undef DEDO_PYTHON_COUNT
            counts_ = std::move(d);
        }
        return counts_;
    }

    py::object errors() {
        if (!errors_) {
            const auto &errors = doc_->summary.errors;
            py::tuple out(errors.size());
            for (size_t i = 0; i < errors.size(); i++)
                PyTuple_SET_ITEM(out.ptr(), Py_ssize_t(i),
                                 NewTuple(Types().error, {PyUnicode_FromString(host::ErrorCodeName(errors[i].code)),
                                                          Utf8(errors[i].message)})
                                     .release()
                                     .ptr());
            errors_ = std::move(out);
        }
        return errors_;
    }

    uint64_t chunks() const { return doc_->summary.chunks; }

    // The document's date, as the record's date member: a DocumentDate or None.
    py::object date() {
        if (!date_) {
            const host::DocumentDate d = host::DateOfFields(doc_->fields);
            if (!d.Have() || !doc_->shape.read)
                date_ = py::none();
            else
                date_ = NewTuple(Types().date, {Constant(host::FieldRowAt(d.Row()).keyword), TimeString(d.Time()),
                                                PyLong_FromLongLong(d.Timestamp())});
        }
        return date_;
    }

    // The text of the first field of this keyword, or None.
    py::object get(const std::string &keyword) const {
        for (const host::Field &f : doc_->fields)
            if (f.info.keyword != nullptr && keyword == f.info.keyword)
                return py::reinterpret_steal<py::object>(Checked(Utf8(f.text)));
        return py::none();
    }

    py::list get_all(const std::string &keyword) const {
        py::list out;
        for (const host::Field &f : doc_->fields)
            if (f.info.keyword != nullptr && keyword == f.info.keyword)
                out.append(py::reinterpret_steal<py::object>(Checked(Utf8(f.text))));
        return out;
    }

    py::object to_dict() const {
        NoCollection nogc;
        DictBuilder b;
        host::VisitRecord(*doc_, b);
        return b.result();
    }

    // The record as `dedo json` writes it: one line of JSON, newline included.
    py::str to_json() const {
        const std::string line = host::RecordJson(*doc_);
        return py::reinterpret_steal<py::str>(Checked(Utf8(line)));
    }

    // The same line as bytes, made without the GIL: for writers of JSON Lines.
    py::bytes JsonLine() const {
        std::string line;
        {
            py::gil_scoped_release nogil;
            line = host::RecordJson(*doc_);
        }
        return py::bytes(line);
    }

    // The same document as the record of a named file gives it: with these
    // facts (the client read the bytes, the name is the file's).
    py::object WithFacts(const py::bytes &name, std::optional<uint64_t> size, std::optional<int64_t> mtimeNs) const {
        auto doc = std::make_shared<host::Document>(*doc_);
        doc->facts = Facts(name, size, mtimeNs);
        return MakeDocument(std::move(doc), path_.is_none() ? FsDecode(name) : path_);
    }

    static host::InputFacts Facts(const py::bytes &name, std::optional<uint64_t> size, std::optional<int64_t> mtimeNs) {
        host::InputFacts facts;
        facts.name = std::string(name);
        facts.haveSize = size.has_value();
        facts.size = size.value_or(0);
        if (mtimeNs) {
            const int64_t billion = 1000000000;
            const int64_t ns = *mtimeNs;
            const int64_t seconds = ns / billion - (ns % billion < 0 ? 1 : 0);
            facts.haveMtime = true;
            facts.mtimeSeconds = seconds;
            facts.mtimeNanoseconds = uint32_t(ns - seconds * billion);
        }
        return facts;
    }

    static py::object FsDecode(const py::bytes &name) { return py::module_::import("os").attr("fsdecode")(name); }

    std::string repr() const {
        std::string s = "<dedofields.Document";
        if (!path_.is_none()) s += " " + py::repr(path_).cast<std::string>();
        if (!doc_->shape.read) return s + " not read: " + (doc_->summary.errors.empty() ? std::string("?") :
                                                               doc_->summary.errors[0].message) + ">";
        return s + ", " + std::to_string(doc_->fields.size()) + " fields, " +
               std::to_string(doc_->summary.counts.characters) + " characters>";
    }

private:
    bool HasText() const { return doc_->shape.read && doc_->shape.text; }
    static PyObject *Checked(PyObject *o) {
        if (o == nullptr) throw py::error_already_set();
        return o;
    }

    std::shared_ptr<const host::Document> doc_;
    py::object path_;
    py::object fields_, text_, body_, counts_, errors_, date_;
};

}  // namespace

py::object MakeDocument(std::shared_ptr<const host::Document> doc, py::object path) {
    return py::cast(new Document(std::move(doc), std::move(path)), py::return_value_policy::take_ownership);
}

void BindDocument(py::module_ &m) {
    py::class_<Document>(m, "Document", R"(A document read by dedofields.read() or read_many().

fields    tuple of Field, in document order
text      every character, a line feed for each line break (None with no_text)
body      the text outside every field (None with no_text)
chunks    the reads the filter was asked for
counts    dict of the record's counts
errors    tuple of RecordError(code, message): why the document could not
          be read, or what went wrong while reading it
path      the path as given; None for bytes and file objects
date      DocumentDate(keyword, time, timestamp) from the time fields, or None
)")
        .def_property_readonly("fields", &Document::fields)
        .def_property_readonly("text", &Document::text)
        .def_property_readonly("body", &Document::body)
        .def_property_readonly("chunks", &Document::chunks)
        .def_property_readonly("counts", &Document::counts)
        .def_property_readonly("errors", &Document::errors)
        .def_property_readonly("path", &Document::path)
        .def_property_readonly("date", &Document::date)
        .def("get", &Document::get, py::arg("keyword"),
             "The text of the first field of this keyword, or None.")
        .def("get_all", &Document::get_all, py::arg("keyword"),
             "The texts of every field of this keyword, in document order.")
        .def("to_dict", &Document::to_dict,
             "The record of the document: member for member what `dedo json` writes for it. For a\n"
             "document that is not a named file, the members that need one (file, file_bytes, size,\n"
             "mtime) are absent.")
        .def("to_json", &Document::to_json,
             "The record as one line of JSON (newline included), byte for byte what `dedo json` writes\n"
             "for the same source.")
        .def("_failure",
             [](const Document &d) -> py::object {
                 // The first error that means the input could not be read, as (code, message).
                 for (const host::RecordError &e : d.doc().summary.errors) {
                     if (e.code == host::ErrorCode::kFilterError || e.code == host::ErrorCode::kInterrupted) continue;
                     return py::make_tuple(host::ErrorCodeName(e.code), e.message);
                 }
                 return py::none();
             })
        .def("_json_line", &Document::JsonLine, "to_json() as UTF-8 bytes.")
        .def("_with_facts", &Document::WithFacts, py::arg("name"), py::arg("size"), py::arg("mtime_ns"),
             "The document as read from the named file of this size and modification time.")
        .def("__repr__", &Document::repr);

    m.def(
        "error_document",
        [](const py::bytes &name, const std::string &code, const std::string &message) {
            auto doc = std::make_shared<host::Document>();
            doc->facts = Document::Facts(name, std::nullopt, std::nullopt);
            doc->shape.read = false;
            host::RecordError error{host::ErrorCode::kOpenError, message};
            bool known = false;
#define DEDO_PYTHON_CODE(value, text) \
    if (code == text) error.code = host::ErrorCode::value, known = true;
            DEDO_ERROR_CODES(DEDO_PYTHON_CODE)
#undef DEDO_PYTHON_CODE
            if (!known) throw py::value_error("unknown error code: " + code);
            doc->summary.errors.push_back(std::move(error));
            return MakeDocument(std::move(doc), Document::FsDecode(name));
        },
        py::arg("name"), py::arg("code"), py::arg("message"),
        "The record of an input that could not be opened, for a walk that met it: the name's\n"
        "bytes, the error code (\"permission\", \"not_regular\", ...) and the message.");

    m.def(
        "error_code_of_errno", [](int error) { return host::ErrorCodeName(host::ErrorCodeOfErrno(error)); },
        py::arg("errno"), "The record's error code for an errno value from opening a file or directory.");
}

}  // namespace dedo::python
