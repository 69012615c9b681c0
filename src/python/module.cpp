// The extension `quorvel._core`: quorvel-batch's run on a model handed over from Python. The
// package's __init__.py turns NumPy and SciPy inputs into the arrays taken here and the JSON
// answer into a result object.
//
// The run goes on in a child process (child_run.h) while this thread waits without the
// interpreter lock and looks for signals every few hundredths of a second: Ctrl-C kills the child
// and raises KeyboardInterrupt here at once, leaving nothing of the run behind.
//
// A failure comes back as its kind and message (see `compute`), from which the package raises
// its exception: bad input, a model that cannot be condensed, want of memory, or a failed
// computation. The kind comes with the library's error (`refusal_of`).
#include "analysis/run.h"
#include "cli/options.h"
#include "formats/coordinates_file.h"
#include "formats/dof_map_file.h"
#include "model/error.h"
#include "python/child_run.h"
#include "python/in_memory.h"
#include "results/report_writer.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The child's answer for a library error: the kind the error carries, told as the package
// tells it (an engine's own failure and an output that cannot be written are failures of the
// computation).
ChildRun::Refusal refusal_of(const Error& e) {
    switch (e.kind) {
    case ErrorKind::request:
    case ErrorKind::input:
        return {ChildRun::bad_input, e.message};
    case ErrorKind::model:
        return {ChildRun::bad_model, e.message};
    case ErrorKind::memory:
        return {ChildRun::out_of_memory, e.message};
    case ErrorKind::engine:
    case ErrorKind::output:
        break;
    }
    return {ChildRun::failed, e.message};
}

// A failure before the child starts: bad arguments.
struct BadArgument {
    std::string message;
};

using Index = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A matrix as the package hands it over: (rows, cols, row, col, value, kind).
struct Matrix {
    Index row, col;
    Values value;
    CooArrays view;
};

Matrix matrix_of(const py::tuple& t) {
    if (t.size() != 6) throw BadArgument{"a matrix is (rows, cols, row, col, value, kind)"};
    Matrix m{t[2].cast<Index>(), t[3].cast<Index>(), t[4].cast<Values>(), {}};
    if (m.row.ndim() != 1 || m.col.size() != m.row.size() || m.value.size() != m.row.size())
        throw BadArgument{"a matrix's row, col and value arrays are of one length"};
    m.view = {t[0].cast<long long>(),
              t[1].cast<long long>(),
              m.row.data(),
              m.col.data(),
              m.value.data(),
              static_cast<size_t>(m.row.size()),
              t[5].cast<std::string>()};
    return m;
}

// args: the command line of quorvel-batch without the program name, the inputs named as in
// messages; mass and stiffness: matrices (stiffness None for the geometric method alone);
// dof_map: None, a path, or (node, component) arrays; coordinates: None, a path, or (label, xyz)
// arrays. Returns the JSON report; throws BadArgument, or ChildRun::Refusal for a failed run.
std::string run(const std::vector<std::string>& args, const py::tuple& mass,
                const py::object& stiffness, const py::object& dof_map,
                const py::object& coordinates) {
    std::vector<std::string> words = {"quorvel"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    RunRequest o;
    try {
        if (parse_options(static_cast<int>(words.size()), argv.data(), o) != OPTIONS_RUN)
            throw BadArgument{"no run asked for"};
    } catch (const Error& e) {
        throw BadArgument{e.message};
    }

    // Held here while the child runs: it reads their memory as it was when it started.
    const Matrix m = matrix_of(mass);
    std::optional<Matrix> k;
    if (!stiffness.is_none()) k = matrix_of(stiffness.cast<py::tuple>());
    std::optional<std::string> map_path, xyz_path;
    Index map_node, map_component;
    Values labels, xyz;
    // Plain pointers into the arrays for the child, which must not call the interpreter.
    const int64_t *node_p = nullptr, *component_p = nullptr;
    const double *label_p = nullptr, *xyz_p = nullptr;
    size_t map_count = 0, xyz_count = 0;
    if (py::isinstance<py::str>(dof_map)) {
        map_path = dof_map.cast<std::string>();
    } else if (!dof_map.is_none()) {
        const auto t = dof_map.cast<py::tuple>();
        map_node = t[0].cast<Index>();
        map_component = t[1].cast<Index>();
        if (map_component.size() != map_node.size())
            throw BadArgument{"the dof map's node and component arrays are of one length"};
        node_p = map_node.data();
        component_p = map_component.data();
        map_count = static_cast<size_t>(map_node.size());
    }
    if (py::isinstance<py::str>(coordinates)) {
        xyz_path = coordinates.cast<std::string>();
    } else if (!coordinates.is_none()) {
        const auto t = coordinates.cast<py::tuple>();
        labels = t[0].cast<Values>();
        xyz = t[1].cast<Values>();
        if (xyz.size() != 3 * labels.size())
            throw BadArgument{"the coordinates are three for each label"};
        label_p = labels.data();
        xyz_p = xyz.data();
        xyz_count = static_cast<size_t>(labels.size());
    }
    const bool has_map = !dof_map.is_none(), has_xyz = !coordinates.is_none();
    const CooArrays mass_view = m.view;
    const std::optional<CooArrays> stiffness_view =
        k ? std::optional<CooArrays>(k->view) : std::nullopt;

    // Everything from here on runs in the child.
    const auto report_of = [&]() -> std::string {
        ModelInMemory model;
        model.mass = matrix_entries(o.mass, mass_view, o.mass_divisor);
        if (stiffness_view) model.stiffness = matrix_entries(o.stiffness, *stiffness_view, 1.0);
        if (has_map)
            model.dof_map = map_path ? read_dof_map(*map_path)
                                     : dof_map_of(o.dof_map, node_p, component_p, map_count);
        if (has_xyz)
            model.coordinates = xyz_path ? read_coordinates(*xyz_path)
                                         : coordinates_of(o.coordinates, label_p, xyz_p, xyz_count);
        BatchReport report;
        compute_report(o, std::move(model), report);
        return json_report_text(report);
    };
    // The batch run's refusals with their kind.
    const auto work = [&]() -> std::string {
        try {
            return report_of();
        } catch (const Error& e) {
            throw refusal_of(e);
        }
    };
    ChildRun child(work);
    for (;;) {
        bool done;
        {
            py::gil_scoped_release unlocked;
            done = child.wait(50);
        }
        if (done) break;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set(); // ~ChildRun kills it
    }
    if (child.kind() == ChildRun::answered) return child.text();
    throw ChildRun::Refusal{child.kind(), child.text()};
}

// The bound function: (kind, text), the kind "report" with the JSON report, or that of a failure
// with its message: "input", "model", "memory" or "engine".
std::pair<std::string, std::string> compute(const std::vector<std::string>& args,
                                            const py::tuple& mass, const py::object& stiffness,
                                            const py::object& dof_map,
                                            const py::object& coordinates) {
    try {
        return {"report", run(args, mass, stiffness, dof_map, coordinates)};
    } catch (const BadArgument& e) {
        return {"input", e.message};
    } catch (const ChildRun::Refusal& e) {
        switch (e.kind) {
        case ChildRun::answered:
        case ChildRun::bad_input:
            return {"input", e.message};
        case ChildRun::bad_model:
            return {"model", e.message};
        case ChildRun::out_of_memory:
            return {"memory", e.message.empty() ? "not enough memory for this model" : e.message};
        case ChildRun::failed:
        case ChildRun::died:
            break;
        }
        return {"engine", e.message};
    } catch (const std::bad_alloc&) {
        return {"memory", "not enough memory for this model"};
    } catch (const std::system_error& e) {
        return {"engine", std::string("the computation could not be started: ") + e.what()};
    }
}

} // namespace

PYBIND11_MODULE(_core, mod) {
    mod.doc() = "quorvel-batch's computation on a model in memory (see the quorvel package)";
    mod.def("compute", &compute, py::arg("args"), py::arg("mass"), py::arg("stiffness"),
            py::arg("dof_map"), py::arg("coordinates"));
}
