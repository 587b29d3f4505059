// Record members into Python objects; see dict_builder.h.
#include "dict_builder.h"

#include <utility>
#include <vector>

namespace dedo::python {

// Malformed UTF-8 does not raise: the "replace" handler puts U+FFFD in its place.
py::str DictBuilder::Str(std::string_view utf8) {
    PyObject *s = PyUnicode_DecodeUTF8(utf8.data(), Py_ssize_t(utf8.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Needs an open dict, since it fills the key slot on top of keys_.
void DictBuilder::Key(std::string_view name) {
    // The members' names are few: each is made once, interned, and kept.
    static auto *names = new std::vector<std::pair<std::string, py::object>>();
    for (const auto &n : *names)
        if (n.first == name) {
            keys_.back() = n.second;
            return;
        }
    py::object key = Str(name);
    // May swap the pointer for an equal string already interned, so the cache copies key only
    // afterwards.
    PyUnicode_InternInPlace(&key.ptr());
    names->emplace_back(std::string(name), key);
    keys_.back() = std::move(key);
}

// A list gets a key slot too, left empty, so both stacks keep the same depth.
void DictBuilder::Open(py::object container) {
    stack_.push_back(std::move(container));
    keys_.emplace_back();
}

// Pops before adding, so Add sees the parent: for {"a":[1]}, closing the list uncovers the dict
// and its waiting key "a".
void DictBuilder::Close() {
    py::object done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    Add(std::move(done));
}

void DictBuilder::Add(py::object value) {
    if (stack_.empty()) {
        result_ = std::move(value);
        return;
    }
    py::handle top = stack_.back();
    if (PyDict_Check(top.ptr())) {
        if (PyDict_SetItem(top.ptr(), keys_.back().ptr(), value.ptr()) != 0) throw py::error_already_set();
    } else if (PyList_Append(top.ptr(), value.ptr()) != 0) {
        throw py::error_already_set();
    }
}

}  // namespace dedo::python
