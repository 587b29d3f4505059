// dedofields.Document: a document read into memory by the host's reader,
// with its Python members (fields, text, body, counts, errors) made on
// first use, and its record (to_dict) from the record's one definition.
#ifndef DEDO_PYTHON_DOCUMENT_H
#define DEDO_PYTHON_DOCUMENT_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "record/document.h"

namespace dedo::python {

namespace py = pybind11;

// The Python object of a document; path is the name as given, or None.
py::object MakeDocument(std::shared_ptr<const host::Document> doc, py::object path);

// A field as the package's Field named tuple.
py::object MakeField(const host::FieldInfo &info, std::string_view text);


}  // namespace dedo::python

#endif
