// The extension module dedofields._binding: loading the filter, its
// information answers and field table, and the classes built on them.
// The Python package (dedofields/__init__.py) is the public face.
#include <pybind11/pybind11.h>

#include <cstring>

#include "bindings.h"
#include "dedofields.h"
#include "library/field_names.h"
#include "library/info_requests.h"

namespace py = pybind11;
using namespace dedo::python;

PYBIND11_MODULE(_binding, m) {
    m.doc() = "The filter as a host loads it; use the dedofields package.";
    m.attr("__version__") = DEDO_VERSION;
    m.attr("library_soname") = DEDO_LIBRARY_SONAME;
    m.attr("install_libdir_from_package") = DEDO_INSTALL_LIBDIR_FROM_PACKAGE;

    py::class_<LibraryHandle>(m, "Library")
        .def_property_readonly("path", [](const LibraryHandle &h) { return h.lib->api.path; });

    // The loaded library, or the reason it could not be loaded.
    m.def("load", [](const std::string &path) -> py::object {
        std::string error;
        std::shared_ptr<const Library> lib = LoadLibrary(path, error);
        if (lib == nullptr) return py::str(error);
        return py::cast(LibraryHandle{lib});
    });

    // The information requests and their answers, as `dedo info --json` lists them.
    m.def("information", [](const LibraryHandle &h) {
        py::list out;
        for (const dedo::host::InfoAnswer &a : dedo::host::AskInfo(h.lib->api)) {
            py::dict r;
            r["number"] = a.request->number;
            r["meaning"] = a.request->meaning;
            r["answered"] = a.answered == 1;
            r["value"] = a.answered != 1             ? py::object(py::none())
                         : a.request->width == 0 ? py::object(py::str(a.text))
                                                 : py::object(py::int_(a.number));
            out.append(std::move(r));
        }
        return out;
    });

    // The field table the tool lists: (keyword, first id, second id).
    m.def("field_rows", [] {
        py::list rows;
        for (int i = 0; i < dedo::host::FieldRowCount(); i++) {
            const dedo::host::FieldRowInfo r = dedo::host::FieldRowAt(i);
            rows.append(py::make_tuple(r.keyword, r.firstId, r.secondId));
        }
        return rows;
    });
    m.attr("format_name") = DEDO_FORMAT_NAME;

    BindFilter(m);
    BindDocument(m);
    BindReading(m);
    BindWalk(m);
    BindStream(m);
    // Reading threads stop before the interpreter goes away.
    py::module_::import("atexit").attr("register")(m.attr("_stop_all"));
    py::module_::import("atexit").attr("register")(m.attr("_stop_streams"));
}
