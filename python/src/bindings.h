// What module.cpp puts together: the Python classes and functions of the
// extension module, each registered by the file that implements it.
#ifndef DEDO_PYTHON_BINDINGS_H
#define DEDO_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include <memory>

#include "library.h"

namespace dedo::python {

namespace py = pybind11;

// A loaded library as Python holds it.
struct LibraryHandle {
    std::shared_ptr<const Library> lib;
};

void BindFilter(py::module_ &m);
void BindDocument(py::module_ &m);
void BindReading(py::module_ &m);
void BindWalk(py::module_ &m);
void BindStream(py::module_ &m);

}  // namespace dedo::python

#endif
