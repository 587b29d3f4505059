// dedofields.walk(): the host's walk (host/walk/walk.h), the one `dedo -r`
// runs, as an iterator of tuples that dedofields/_walk.py makes entries of.
// Each step runs without the GIL: a directory may take long to list.  And
// the walk's globs (host/walk/globs.h), for paths met otherwise.
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings.h"
#include "walk/globs.h"
#include "walk/walk.h"

namespace dedo::python {

namespace {

std::vector<std::string> Strings(const py::iterable &items, bool path) {
    std::vector<std::string> out;
    for (py::handle item : items) {
        std::string s = item.cast<std::string>();  // bytes or str, as given
        if (path && s.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
        out.push_back(std::move(s));
    }
    return out;
}

py::object OrNone(bool have, py::object value) { return have ? value : py::object(py::none()); }

class Walk {
public:
    Walk(const py::iterable &paths, const py::iterable &include, const py::iterable &exclude, bool follow,
         const py::iterable &skip) {
        host::WalkOptions o;
        o.follow = follow;
        o.include = Strings(include, false);
        o.exclude = Strings(exclude, false);
        o.skip = Strings(skip, true);
        o.dashIsStandardInput = false;  // a path is a file, "-" too
        std::vector<std::string> p = Strings(paths, true);
        walker_.reset(new host::Walker(std::move(p), std::move(o)));
    }

    // (kind, path, rel, size, mtime_ns, code, message); the kind is
    // "named", "file" or "failed", the paths bytes.
    py::tuple Next() {
        host::WalkEntry e;
        bool got;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mu_);
            got = walker_->Next(e);
        }
        if (!got) throw py::stop_iteration();
        static const char *const kKinds[] = {"named", "file", "failed"};
        const bool failed = e.kind == host::WalkEntry::kFailed;
        return py::make_tuple(kKinds[e.kind], py::bytes(e.path), py::bytes(e.rel), OrNone(e.regular, py::int_(e.size)),
                              OrNone(e.regular, py::int_(e.mtimeSeconds * 1000000000LL + e.mtimeNanoseconds)),
                              OrNone(failed, py::str(host::ErrorCodeName(e.error.code))),
                              OrNone(failed, py::str(e.error.message)));
    }

    size_t ReachedTwice() {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(mu_);
        return walker_->reachedTwice();
    }

private:
    std::mutex mu_;  // a step at a time, whichever thread asks
    std::unique_ptr<host::Walker> walker_;
};

}  // namespace

void BindWalk(py::module_ &m) {
    py::class_<Walk>(m, "Walk")
        .def(py::init<const py::iterable &, const py::iterable &, const py::iterable &, bool, const py::iterable &>(),
             py::arg("paths"), py::arg("include"), py::arg("exclude"), py::arg("follow"), py::arg("skip"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Walk::Next)
        .def_property_readonly("reached_twice", &Walk::ReachedTwice);
    py::class_<host::PathFilter>(m, "PathFilter")
        .def(py::init([](const py::iterable &include, const py::iterable &exclude) {
                 return host::PathFilter(Strings(include, false), Strings(exclude, false));
             }),
             py::arg("include"), py::arg("exclude"))
        .def(
            "wants_file", [](const host::PathFilter &f, const py::bytes &rel) { return f.WantsFile(std::string(rel)); },
            py::arg("rel"))
        .def(
            "enters_directory",
            [](const host::PathFilter &f, const py::bytes &rel) { return f.EntersDirectory(std::string(rel)); },
            py::arg("rel"));
}

}  // namespace dedo::python
