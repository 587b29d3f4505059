// The bytes of a Python object that exports the buffer protocol, held as
// one contiguous block for as long as this lives (a bytearray cannot be
// resized meanwhile).  Acquired and released with the GIL held.
#ifndef DEDO_PYTHON_PY_BUFFER_H
#define DEDO_PYTHON_PY_BUFFER_H

#include <pybind11/pybind11.h>

#include <cstddef>

namespace dedo::python {

class PyBuffer {
public:
    // Raises TypeError when the object has no contiguous bytes to give.
    explicit PyBuffer(pybind11::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw pybind11::type_error("a bytes-like object with contiguous bytes was expected, not " +
                                       std::string(Py_TYPE(object.ptr())->tp_name));
        }
    }
    ~PyBuffer() { PyBuffer_Release(&view_); }
    PyBuffer(const PyBuffer &) = delete;
    PyBuffer &operator=(const PyBuffer &) = delete;

    const char *data() const { return static_cast<const char *>(view_.buf); }
    size_t size() const { return size_t(view_.len); }

private:
    Py_buffer view_;
};

}  // namespace dedo::python

#endif
