// The bytes of a binary Python file object as the host's reader takes them
// (a ByteSource): its size from where it stood to its end, and reads at a
// position through the object's seek and readinto (or read).  Each read
// takes the GIL, so that the reader may run on any thread.  A Python
// exception is kept and the read fails with EIO (the reader records a read
// error); the caller raises the kept exception once the reader is done.
#ifndef DEDO_PYTHON_PYTHON_SOURCE_H
#define DEDO_PYTHON_PYTHON_SOURCE_H

#include <pybind11/pybind11.h>

#include <memory>

#include "files/file_object.h"

namespace dedo::python {

namespace py = pybind11;

// Where a file object stands and how many bytes follow (its tell(), then
// seek(0, 2) and back), with the GIL held; raises what the object raises,
// and TypeError or ValueError naming the method when it answers no position.
struct Extent {
    uint64_t start = 0, size = 0;
};
Extent MeasureFileObject(py::handle object);

class PythonSource : public host::ByteSource {
public:
    // With the GIL held.  Takes the object's position as the start and
    // its size from there (MeasureFileObject).
    explicit PythonSource(py::handle object);
    ~PythonSource() override;  // with the GIL held

    uint64_t size() const override { return size_; }
    int64_t ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) override;

    // With the GIL held: raises the exception a read kept, if any.
    void RaiseKeptError();

private:
    py::object object_, readinto_, read_, buffer_;
    uint64_t start_ = 0, size_ = 0;
    std::unique_ptr<py::error_already_set> error_;
};

}  // namespace dedo::python

#endif
