// What read(), read_many() and stream() share: the read options as the
// binding holds them, a source prepared with the GIL (the Python objects
// behind it) into a job that a thread reads without it, and the input of
// such a job.
#ifndef DEDO_PYTHON_READING_H
#define DEDO_PYTHON_READING_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "read/extract.h"
#include "py_buffer.h"
#include "python_source.h"

namespace dedo::python {

namespace py = pybind11;

struct OptionsHandle {
    host::ExtractOptions options;
};

// What a source needs on the calling thread, with the GIL.
struct Hold {
    py::object name = py::none();  // Document.path
    std::unique_ptr<PyBuffer> buffer;
    std::unique_ptr<PythonSource> object;
    std::unique_ptr<py::error_already_set> error;  // raised in this source's turn
    py::object ready = py::none();                 // the document already made (a walk's error record)
};

// What a reading thread needs, without the GIL.
struct Job {
    enum Kind : uint8_t { kNone, kPath, kMemory, kObject, kReady } kind = kNone;
    std::string path;
    const char *data = nullptr;
    size_t size = 0;
    host::ByteSource *object = nullptr;  // the Hold's
};

// kind, name, payload as dedofields._sources.classify gives them (the
// payload of kReady is the Document itself, and the job then kNone).
Job Prepare(int kind, py::object name, py::handle payload, Hold &hold);

// The input of a job of a path, bytes or a file object; without the GIL.
host::Input InputOf(const Job &job);

// With the GIL, once the job is read: raises what the source raised (the
// file object's own exception), if it did.
void RaiseSourceError(Hold &hold);

}  // namespace dedo::python

#endif
