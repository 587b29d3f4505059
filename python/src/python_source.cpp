// A Python file object as a ByteSource; see python_source.h.
#include "python_source.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "py_buffer.h"

namespace dedo::python {

// Measures a Python file object once and then serves reads at an offset from it. MeasureFileObject
// fixes start and size, and ReadAt turns an offset into one seek followed by as many readinto or
// read calls as it takes. Errors found during a read and exceptions from the object both end up in
// error_, which blocks further reads until RaiseKeptError takes it out.
static constexpr size_t kBufferBytes = size_t(64) << 10;

// A position a file object's method answered.
static uint64_t Position(const py::object &answer, const char *call) {
    // bool is a subclass of int in Python, so True would pass the first test alone and count as
    // position 1.
    if (!PyLong_Check(answer.ptr()) || PyBool_Check(answer.ptr()))
        throw py::type_error(std::string("the file object's ") + call + " answered " + py::repr(answer).cast<std::string>() +
                             ", not a position");
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(answer.ptr(), &overflow);
    // An integer of 2^63 or more sets overflow instead of raising, so it ends in this ValueError
    // just as a negative one does.
    if (overflow != 0 || v < 0)
        throw py::value_error(std::string("the file object's ") + call + " answered " +
                              py::repr(answer).cast<std::string>() + ", not a position");
    return uint64_t(v);
}

Extent MeasureFileObject(py::handle object) {
    Extent e;
    e.start = Position(object.attr("tell")(), "tell()");
    const uint64_t end = Position(object.attr("seek")(0, 2), "seek(0, 2)");
    object.attr("seek")(e.start);
    // Start 100 and end 350 give 250; an object standing past its end, at 400, gives 0 instead of
    // a difference that wraps.
    e.size = end > e.start ? end - e.start : 0;
    return e;
}

PythonSource::PythonSource(py::handle object) : object_(py::reinterpret_borrow<py::object>(object)) {
    const Extent e = MeasureFileObject(object_);
    start_ = e.start;
    size_ = e.size;
    read_ = object_.attr("read");
    readinto_ = py::getattr(object_, "readinto", py::none());
    if (!readinto_.is_none())
        buffer_ = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(nullptr, kBufferBytes));
}

PythonSource::~PythonSource() = default;

void PythonSource::RaiseKeptError() {
    if (!error_) return;
    std::unique_ptr<py::error_already_set> e = std::move(error_);
    e->restore();
    throw py::error_already_set();
}

// Raised into the kept error from inside a read.
static void Fail(PyObject *type, const char *message) {
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

int64_t PythonSource::ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) {
    py::gil_scoped_acquire gil;
    if (error_) {
        error = EIO;
        return -1;
    }
    try {
        // One seek serves the whole loop, as each read moves the object on by what it answered.
        object_.attr("seek")(start_ + pos);
        size_t done = 0;
        while (done < count) {
            // A count of 150,000 goes in passes of 65,536, 65,536 and 18,928 bytes; a short answer
            // only means another pass.
            const size_t want = std::min<size_t>(count - done, kBufferBytes);
            size_t n = 0;
            if (!readinto_.is_none()) {
                // Into the object's own buffer, then copied: whatever the
                // object keeps of what it was handed, it is never ours.
                py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(buffer_.ptr()));
                if (!view) throw py::error_already_set();
                py::object r = readinto_(want == kBufferBytes ? view : view[py::slice(0, Py_ssize_t(want), 1)]);
                if (r.is_none()) Fail(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
                if (!PyLong_Check(r.ptr())) Fail(PyExc_TypeError, "the file object's readinto answered no integer");
                n = r.cast<size_t>();
                if (n > want) Fail(PyExc_ValueError, "the file object's readinto answered more bytes than it had room for");
                std::memcpy(static_cast<char *>(buf) + done, PyByteArray_AS_STRING(buffer_.ptr()), n);
            } else {
                py::object r = read_(want);
                if (r.is_none()) Fail(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
                if (PyUnicode_Check(r.ptr())) Fail(PyExc_TypeError, "the file object is in text mode; open it in binary mode ('rb')");
                const PyBuffer b(r);
                n = b.size();
                if (n > want) Fail(PyExc_ValueError, "the file object's read answered more bytes than it was asked for");
                std::memcpy(static_cast<char *>(buf) + done, b.data(), n);
            }
            // Zero bytes mean the end of the data, so the result may be less than count, and 0 is
            // no error.
            if (n == 0) break;
            done += n;
        }
        return int64_t(done);
    } catch (py::error_already_set &e) {
        error_.reset(new py::error_already_set(std::move(e)));
    } catch (const py::cast_error &) {
        // A negative answer from readinto lands here, as it does not fit size_t. cast_error is
        // itself a builtin_exception, so this handler must stay ahead of the next.
        PyErr_SetString(PyExc_TypeError, "the file object's read answered something unexpected");
        error_.reset(new py::error_already_set());
    } catch (const py::builtin_exception &e) {
        // PyBuffer's type_error is a C++ exception only; set_error makes it the pending Python
        // error, which the constructor below then picks up.
        e.set_error();
        error_.reset(new py::error_already_set());
    }
    error = EIO;
    return -1;
}

}  // namespace dedo::python
