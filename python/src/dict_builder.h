// A record as Python objects: the visitor that turns the record's members
// (host/record/record.h, the one definition the JSON writer follows too) into
// dicts, lists, str, int, bool and None.  Used with the GIL held.
#ifndef DEDO_PYTHON_DICT_BUILDER_H
#define DEDO_PYTHON_DICT_BUILDER_H

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "record/record.h"

namespace dedo::python {

namespace py = pybind11;

class DictBuilder : public host::RecordVisitor {
public:
    void BeginObject() override { Open(py::dict()); }
    void EndObject() override { Close(); }
    void BeginArray() override { Open(py::list()); }
    void EndArray() override { Close(); }
    void Key(std::string_view name) override;
    void Null() override { Add(py::none()); }
    void Bool(bool value) override { Add(py::bool_(value)); }
    void Uint(uint64_t value) override { Add(py::int_(value)); }
    void Int(int64_t value) override { Add(py::int_(value)); }
    void String(std::string_view utf8) override { Add(Str(utf8)); }
    void BeginString() override { piece_.clear(); }
    void Piece(std::string_view utf8) override { piece_.append(utf8); }
    void EndString() override {
        Add(Str(piece_));
        piece_.clear();
    }

    // The outermost value, once it is closed.
    py::object result() const { return result_; }

    static py::str Str(std::string_view utf8);

private:
    void Open(py::object container);
    void Close();
    void Add(py::object value);

    std::vector<py::object> stack_;
    std::vector<py::object> keys_;  // per open dict: the key waiting for its value
    py::object result_;
    std::string piece_;
};

}  // namespace dedo::python

#endif
