// A HostFile over a binary Python file object.  The filter's reads, seeks
// and tells go to the object's readinto (or read), seek and tell, with
// positions counted from where the object stood when it was handed over.
// Each operation takes the GIL.  A Python exception raised by the object
// is kept, the operation answers failure (the filter takes a failed read
// as the end of the data), and every later operation fails too, so that
// nothing unwinds through the filter; the caller raises the kept error
// once the filter's call has returned.
#ifndef DEDO_PYTHON_PYTHON_FILE_H
#define DEDO_PYTHON_PYTHON_FILE_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "host_file_head.h"

namespace dedo::python {

namespace py = pybind11;

class PythonFile {
public:
    // Takes the object's current position as the document's start.  The
    // object must stay alive while the HostFile is in use.  Raises (with
    // the GIL held) when the object cannot tell its position.
    explicit PythonFile(py::handle object);
    ~PythonFile();  // with the GIL held
    PythonFile(const PythonFile &) = delete;
    PythonFile &operator=(const PythonFile &) = delete;

    HostFile handle() { return head_.handle(); }

    // The exception an operation kept, raised (GIL held) and forgotten.
    void RaiseKeptError();
    bool failed() const { return failed_; }

private:
    static int32_t DEDO_CALL Read(HostFile f, void *buf, uint32_t count, uint32_t *got);
    static int32_t DEDO_CALL Seek(HostFile f, uint32_t whence, uint32_t pos);
    static int32_t DEDO_CALL Tell(HostFile f, uint32_t *pos);
    void Keep(py::error_already_set &e);
    void KeepMessage(PyObject *type, const char *message);

    host::HostFileHead<PythonFile> head_;
    PyObject *object_;            // borrowed
    py::object readinto_, read_;  // bound methods; readinto_ may be None
    py::object buffer_;           // a bytearray that readinto fills
    uint64_t start_ = 0;
    bool failed_ = false;
    std::unique_ptr<py::error_already_set> error_;

};

}  // namespace dedo::python

#endif
