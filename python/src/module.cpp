// The extension module dedofields._binding: loading the filter, its
// information answers and field table, and the classes built on them.
// The Python package (dedofields/__init__.py) is the public face.
#include <pybind11/pybind11.h>

#include <cstring>

#include "bindings.h"
#include "dedofields.h"

namespace py = pybind11;
using namespace dedo::python;

PYBIND11_MODULE(_binding, m) {
    m.doc() = "The filter as a host loads it; use the dedofields package.";
    m.attr("__version__") = DEDO_VERSION;
    m.attr("library_soname") = DEDO_LIBRARY_SONAME;
    m.attr("install_libdir_from_package") = DEDO_INSTALL_LIBDIR_FROM_PACKAGE;
    m.attr("build_library") = DEDO_BUILD_LIBRARY;

    py::class_<LibraryHandle>(m, "Library")
        .def_property_readonly("path", [](const LibraryHandle &h) { return h.lib->api.path; });

    // The loaded library, or the reason it could not be loaded.
    m.def("load", [](const std::string &path) -> py::object {
        std::string error;
        std::shared_ptr<const Library> lib = LoadLibrary(path, error);
        if (lib == nullptr) return py::str(error);
        return py::cast(LibraryHandle{lib});
    });

    // The information answers: {request: int or str}, None for a request
    // the library does not answer.
    m.def("information", [](const LibraryHandle &h) {
        py::dict out;
        for (uint32_t q = 1; q <= DEDO_INFO_LAST; q++) {
            uint8_t buf[DEDO_INFO_MAX_SIZE + 4] = {};
            if (h.lib->api.getInfo(buf, q) != 1) {
                out[py::int_(q)] = py::none();
            } else if (q == DEDO_INFO_BUILD_DATE || q == DEDO_INFO_BUILD_TIME) {
                buf[DEDO_INFO_MAX_SIZE] = 0;
                out[py::int_(q)] = py::str(reinterpret_cast<const char *>(buf));
            } else {
                const int width = (q == DEDO_INFO_12 || q == DEDO_INFO_13) ? 4 : 2;
                uint32_t v = 0;
                for (int i = width; i-- > 0;) v = (v << 8) | buf[i];
                out[py::int_(q)] = py::int_(v);
            }
        }
        return out;
    });

    // The field table in the header's order: (keyword, first id, second id).
    m.def("field_rows", [] {
        py::list rows;
#define DEDO_PYTHON_FIELD_ROW(keyword, firstId, secondId) rows.append(py::make_tuple(keyword, firstId, secondId));
        DEDO_FIELD_LIST(DEDO_PYTHON_FIELD_ROW)
#undef DEDO_PYTHON_FIELD_ROW
        return rows;
    });
    m.attr("format_name") = DEDO_FORMAT_NAME;

    BindFilter(m);
    BindDocument(m);
    BindReading(m);
    // Reading threads stop before the interpreter goes away.
    py::module_::import("atexit").attr("register")(m.attr("_stop_all"));
}
