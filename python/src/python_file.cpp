// The Python file object behind a HostFile; see python_file.h.
#include "python_file.h"

#include <cstring>

#include "py_buffer.h"

namespace dedo::python {

// Serves read, seek and tell callbacks out of a Python file object. The constructor hands the
// three static functions to the head, and each call finds its PythonFile again from the handle,
// takes the GIL and asks the object. Failures go through Keep, which sets failed_, so the next
// callback answers 1 before it touches the object. RaiseKeptError clears that state.
static constexpr uint32_t kBufferSize = 2048;  // the filter's read size

PythonFile::PythonFile(py::handle object) : object_(object.ptr()) {
    head_.Init(this, Read, Seek, Tell);
    start_ = object.attr("tell")().cast<uint64_t>();
    read_ = object.attr("read");
    readinto_ = py::getattr(object, "readinto", py::none());
    if (!readinto_.is_none()) buffer_ = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(nullptr, kBufferSize));
}

PythonFile::~PythonFile() = default;

void PythonFile::Keep(py::error_already_set &e) {
    failed_ = true;
    // Only the first exception is stored, so a later one cannot hide the cause.
    if (!error_) error_.reset(new py::error_already_set(std::move(e)));
}

void PythonFile::KeepMessage(PyObject *type, const char *message) {
    PyErr_SetString(type, message);
    // The default constructor takes the error just set out of the interpreter, so none stays
    // pending when the callback returns.
    py::error_already_set e;
    Keep(e);
}

void PythonFile::RaiseKeptError() {
    failed_ = false;
    if (!error_) return;
    std::unique_ptr<py::error_already_set> e = std::move(error_);
    e->restore();
    throw py::error_already_set();
}

static PythonFile *Self(HostFile f) { return host::HostFileHead<PythonFile>::From(f); }

int32_t DEDO_CALL PythonFile::Read(HostFile h, void *buf, uint32_t count, uint32_t *got) {
    PythonFile *f = Self(h);
    // Taken outside the try block, so that the handlers below and the destructors of the Python
    // objects still run under the GIL.
    py::gil_scoped_acquire gil;
    if (f->failed_) return 1;
    try {
        size_t n = 0;
        // A count of 2048 or less fits buffer_; a larger one, 4096 say, goes to read() even when
        // readinto exists.
        if (!f->readinto_.is_none() && count <= kBufferSize) {
            // Into the object's own buffer, then copied: whatever the file
            // object keeps of what it was handed, it is never our memory.
            py::memoryview view(py::reinterpret_steal<py::object>(
                PyMemoryView_FromObject(f->buffer_.ptr())));
            py::object into = count == kBufferSize ? view : view[py::slice(0, count, 1)];
            py::object r = f->readinto_(into);
            if (r.is_none()) {
                f->KeepMessage(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
                return 1;
            }
            n = r.cast<size_t>();
            // The number is only the object's word, so it is checked before memcpy, which could
            // otherwise run past buf.
            if (n > count) {
                f->KeepMessage(PyExc_ValueError, "readinto() answered more bytes than it was given room for");
                return 1;
            }
            std::memcpy(buf, PyByteArray_AS_STRING(f->buffer_.ptr()), n);
        } else {
            py::object r = f->read_(count);
            if (r.is_none()) {
                f->KeepMessage(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
                return 1;
            }
            // Tested ahead of PyBuffer, which would refuse a str too, but with a message that says
            // nothing of the file's mode.
            if (PyUnicode_Check(r.ptr())) {
                f->KeepMessage(PyExc_TypeError, "the file object is in text mode; open it in binary mode ('rb')");
                return 1;
            }
            const PyBuffer b(r);
            n = b.size();
            if (n > count) {
                f->KeepMessage(PyExc_ValueError, "read() answered more bytes than it was asked for");
                return 1;
            }
            std::memcpy(buf, b.data(), n);
        }
        *got = uint32_t(n);
        return 0;
    } catch (py::error_already_set &e) {
        f->Keep(e);
    } catch (const py::cast_error &) {
        f->KeepMessage(PyExc_TypeError, "the file object's read answered something other than bytes");
    } catch (const py::type_error &e) {
        f->KeepMessage(PyExc_TypeError, e.what());
    }
    return 1;
}

int32_t DEDO_CALL PythonFile::Seek(HostFile h, uint32_t whence, uint32_t pos) {
    PythonFile *f = Self(h);
    if (whence != 0) return 1;  // the filter only seeks from the start
    py::gil_scoped_acquire gil;
    if (f->failed_) return 1;
    try {
        // The sum is 64 bits wide and does not wrap at 4 GiB: start 5,000,000,000 and pos 10 seek
        // to 5,000,000,010.
        py::handle(f->object_).attr("seek")(f->start_ + pos);
        return 0;
    } catch (py::error_already_set &e) {
        f->Keep(e);
    }
    return 1;
}

int32_t DEDO_CALL PythonFile::Tell(HostFile h, uint32_t *pos) {
    PythonFile *f = Self(h);
    py::gil_scoped_acquire gil;
    if (f->failed_) return 1;
    try {
        // With start_ at 100, a position of 130 is reported as 30, and one before the start, 40
        // say, as 0 rather than a wrapped difference.
        const uint64_t at = py::handle(f->object_).attr("tell")().cast<uint64_t>();
        *pos = uint32_t(at >= f->start_ ? at - f->start_ : 0);
        return 0;
    } catch (py::error_already_set &e) {
        f->Keep(e);
    } catch (const py::cast_error &) {
        f->KeepMessage(PyExc_TypeError, "the file object's tell answered something other than an integer");
    }
    return 1;
}

}  // namespace dedo::python
