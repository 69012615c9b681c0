// The extension `quorvel._core`: quorvel-batch's run on a model handed over from Python, or on
// the files it reads (paths given for the matrices), and the matrices of OP4 files read by its
// OP4 reader (op4_arrays.h). The package's __init__.py checks each argument and turns NumPy and
// SciPy inputs into the arrays and plain values taken here, and the JSON answer into a result
// object; the request is filled here and held to the rules every front-end shares
// (request_rules.h), a fault told in the words of the package's arguments.
//
// The run goes on in a child process (child_run.h) while this thread waits without the
// interpreter lock and looks for signals every few hundredths of a second: Ctrl-C kills the child
// and raises KeyboardInterrupt here at once, leaving nothing of the run behind.
//
// A failure comes back as its kind and message (see `compute`), from which the package raises
// its exception: bad input, a model that cannot be condensed, want of memory, or a failed
// computation. The kind comes with the library's error (`refusal_of`).
#include "analysis/request_rules.h"
#include "analysis/run.h"
#include "formats/coordinates_file.h"
#include "formats/dof_map_file.h"
#include "formats/groups_file.h"
#include "formats/op4.h"
#include "model/error.h"
#include "python/child_run.h"
#include "python/in_memory.h"
#include "python/op4_arrays.h"
#include "results/comparison.h"
#include "results/report_writer.h"
#include "results/vtk_file.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// A library message in the words of the package: the options of quorvel-batch it names
// ("--dof-map", "--ref-point"...) are the arguments of mass_properties here.
std::string in_arguments(const std::string& message) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"--rotation-node", "rotation_nodes"}, {"--ref-point", "ref_point"},
        {"--ref-node", "ref_node"},           {"--dof-map", "dof_map"},
        {"--support", "support"},             {"--coordinates", "coordinates"},
        {"--modal-grids", "modal_grids"},     {"--mass-unit", "mass_unit"},
        {"--method", "method"},               {"--node", "node"},
        {"--units", "units"}};
    std::string out;
    for (size_t at = 0; at < message.size();) {
        bool replaced = false;
        if (message.compare(at, 2, "--") == 0)
            for (const auto& [option, argument] : words)
                if (message.compare(at, option.size(), option) == 0) {
                    const size_t end = at + option.size();
                    const bool whole = end == message.size() ||
                                       !(std::isalnum(static_cast<unsigned char>(message[end])) ||
                                         message[end] == '-');
                    if (!whole) continue;
                    out.append(argument);
                    at = end;
                    replaced = true;
                    break;
                }
        if (!replaced) out.push_back(message[at++]);
    }
    return out;
}

// The child's answer for a library error: the kind the error carries, told as the package
// tells it (an engine's own failure and an output that cannot be written are failures of the
// computation).
ChildRun::Refusal refusal_of(const Error& e) {
    const std::string message = in_arguments(e.message);
    switch (e.kind) {
    case ErrorKind::request:
    case ErrorKind::input:
        return {ChildRun::bad_input, message};
    case ErrorKind::model:
        return {ChildRun::bad_model, message};
    case ErrorKind::memory:
        return {ChildRun::out_of_memory, message};
    case ErrorKind::engine:
    case ErrorKind::output:
        break;
    }
    return {ChildRun::failed, message};
}

// A failure before the child starts: bad arguments.
struct BadArgument {
    std::string message;
};

using Index = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A matrix as the package hands it over: (rows, cols, row, col, value, kind, single precision).
struct Matrix {
    Index row, col;
    Values value;
    CooArrays view;
};

Matrix matrix_of(const py::tuple& t) {
    if (t.size() != 7)
        throw BadArgument{"a matrix is (rows, cols, row, col, value, kind, single precision)"};
    Matrix m{t[2].cast<Index>(), t[3].cast<Index>(), t[4].cast<Values>(), {}};
    if (m.row.ndim() != 1 || m.col.size() != m.row.size() || m.value.size() != m.row.size())
        throw BadArgument{"a matrix's row, col and value arrays are of one length"};
    m.view = {t[0].cast<long long>(),
              t[1].cast<long long>(),
              m.row.data(),
              m.col.data(),
              m.value.data(),
              static_cast<size_t>(m.row.size()),
              t[5].cast<std::string>(),
              t[6].cast<bool>()};
    return m;
}

// The arguments of mass_properties as the package hands them over, each checked on its own
// already: node numbers from 1, a finite point, method and mass unit by their names.
struct Arguments {
    std::optional<long long> node, ref_node;
    std::optional<std::array<double, 3>> ref_point;
    std::optional<std::string> support, method;
    std::vector<std::pair<long long, long long>> rotation_nodes;
    std::string mass_unit;
    std::vector<std::pair<long long, long long>> modal_grids; // (first, last) label ranges
    std::string units; // a unit system's name, empty for none
    std::string groups; // the groups file or deck, empty for none
    std::vector<NodeGroup> group_list; // or the groups themselves
    std::string vtk;    // the .vtu file of the nodes and their figures, empty for none
    std::string engine = "auto"; // "auto", "sparse" or "iterative", checked by the package
};

// A request's fault in the words of the package's arguments; empty for none.
std::string fault_text(RequestFault fault, const RunRequest& o) {
    switch (fault) {
    case RequestFault::none:
        return "";
    case RequestFault::point_twice:
        return "ref_point and ref_node both give the reference point: give one";
    case RequestFault::node_and_point:
        return std::string("node and ") + (o.have_ref_point ? "ref_point" : "ref_node") +
               " both give the reference: give one";
    case RequestFault::no_mass:
        return "M: expected the mass matrix, found None";
    case RequestFault::no_stiffness:
        return "K: the stiffness method needs the stiffness matrix, and K is None (only "
               "method='geometry' goes without it)";
    case RequestFault::no_reference:
        return "no reference given: node, ref_node or ref_point";
    case RequestFault::geometry_without_coordinates:
        return std::string("method='") +
               (o.method == RunRequest::by_geometry ? "geometry" : "both") +
               "' needs coordinates, the nodes' positions";
    case RequestFault::point_without_coordinates:
        return "the stiffness method about ref_point or ref_node condenses onto a support set of "
               "nodes, which needs coordinates";
    case RequestFault::support_without_point:
        return "support is for the stiffness method about ref_point or ref_node";
    case RequestFault::mass_unit_against_units:
        return "mass_unit='" + o.mass_unit + "' is not the mass unit of units='" + o.units + "'";
    case RequestFault::dumps_without_stiffness:
    case RequestFault::exact_engine_beyond_dense:
        break; // the package asks for neither dumps nor the exact engine
    }
    return "a request the package does not make";
}

// The request of a run, the inputs named as in messages: M, K, and dof_map and coordinates
// unless they are files. Matrices given as files (`files`) are named by their paths, and the run
// reads them as quorvel-batch does; with them, the dof map and the coordinates are files too.
// Throws BadArgument.
RunRequest request_of(const Arguments& a, const py::object& mass, const py::object& stiffness,
                      const py::object& dof_map, const py::object& coordinates, bool files) {
    RunRequest o;
    if (files) {
        o.mass = mass.cast<std::string>();
        if (!stiffness.is_none()) o.stiffness = stiffness.cast<std::string>();
        if (!(dof_map.is_none() || py::isinstance<py::str>(dof_map)) ||
            !(coordinates.is_none() || py::isinstance<py::str>(coordinates)))
            throw BadArgument{"with M and K given as files, the dof map and the coordinates are "
                              "files too"};
    } else {
        o.mass = "M";
        if (!stiffness.is_none()) o.stiffness = "K";
    }
    o.node = a.node.value_or(0);
    o.ref_node = a.ref_node.value_or(0);
    if (a.ref_point) {
        o.have_ref_point = true;
        for (int k = 0; k < 3; ++k) o.ref_point[k] = (*a.ref_point)[k];
    }
    if (py::isinstance<py::str>(dof_map))
        o.dof_map = dof_map.cast<std::string>();
    else if (!dof_map.is_none())
        o.dof_map = "dof_map";
    if (py::isinstance<py::str>(coordinates))
        o.coordinates = coordinates.cast<std::string>();
    else if (!coordinates.is_none())
        o.coordinates = "coordinates";
    o.support = a.support.value_or("");
    o.rotation_nodes = a.rotation_nodes;
    o.modal_grids.ranges = a.modal_grids;
    const auto divisor = a.mass_unit.empty() ? 1.0 : mass_divisor_of(a.mass_unit);
    if (!divisor) throw BadArgument{"mass_unit: no mass unit is named '" + a.mass_unit + "'"};
    o.mass_unit = a.mass_unit;
    if (!a.units.empty() && !unit_system_named(a.units))
        throw BadArgument{"units: expected " + std::string(unit_system_names) + ", found '" +
                          a.units + "'"};
    o.units = a.units;
    o.groups = a.groups;
    o.group_list = a.group_list;
    if (const auto shared = shared_label(o.group_list))
        throw BadArgument{"groups: expected labels in no other group, found node " +
                          std::to_string(shared->label) + " in group '" +
                          o.group_list[shared->group].name + "', also in group '" +
                          o.group_list[shared->other].name + "'"};
    o.vtk = a.vtk;
    if (!o.vtk.empty() && o.coordinates.empty())
        throw BadArgument{"vtk draws the nodes where coordinates puts them: give coordinates"};
    o.solver = a.engine == "sparse"      ? RunRequest::direct
               : a.engine == "iterative" ? RunRequest::iterative
                                         : RunRequest::automatic;
    o.mass_divisor = *divisor;
    if (a.method) {
        const auto method = method_named(*a.method);
        if (!method) throw BadArgument{"method: no method is named '" + *a.method + "'"};
        o.method = *method;
    } else {
        o.method = default_method(o);
    }
    const std::string fault = fault_text(request_fault(o), o);
    if (!fault.empty()) throw BadArgument{fault};
    // (Files may name their dofs themselves: the run decides, as quorvel-batch's does.)
    if (!files && !rotation_nodes_apply(o, !dof_map.is_none()))
        throw BadArgument{"rotation_nodes renames the dofs of a dof map, and this model has none "
                          "(node k owns dofs 6k-5 .. 6k, its rotations its own): give dof_map"};
    return o;
}

// Refuses a picture (vtk) that is a file the run reads: the inputs quorvel-batch refuses it over
// when the matrices are files, else the coordinates and dof map given as files.
void refuse_picture_over_input(const RunRequest& o, bool files, bool coordinates_file,
                               bool dof_map_file) {
    struct stat out;
    if (o.vtk.empty() || stat(o.vtk.c_str(), &out) != 0) return;
    std::vector<RunInput> inputs;
    if (files) inputs = run_input_files(o);
    if (!files && coordinates_file) inputs.push_back({"--coordinates", o.coordinates});
    if (!files && dof_map_file) inputs.push_back({"--dof-map", o.dof_map});
    for (const RunInput& in : inputs) {
        struct stat st;
        if (stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
            throw BadArgument{"vtk: " + o.vtk + " is " +
                              (in.what.empty() ? "the " + in.option.substr(2) + " file " + in.path
                                               : in.what) +
                              ": the picture would overwrite it"};
    }
}

// Waits for the child's answer, giving it up on a signal (Ctrl-C): the JSON report, or throws
// ChildRun::Refusal for a failed run, or the interpreter's error.
std::string answer_of(const std::function<std::string()>& work) {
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

// The child's work: the report of `report_of`, its refusals with their kind. With `vtk`, the
// picture of the model is written there, also when a mechanism fails the run.
std::function<std::string()> work_of(const std::function<void(BatchReport&)>& report_of,
                                     const std::string& vtk) {
    return [report_of, vtk]() -> std::string {
        BatchReport report;
        try {
            try {
                report_of(report);
            } catch (const MechanismFound&) {
                if (!vtk.empty() && report.node_fields.done) write_vtu_file(vtk, report.node_fields);
                throw;
            }
            if (!vtk.empty()) write_vtu_file(vtk, report.node_fields);
            return json_report_text(report);
        } catch (const Error& e) {
            throw refusal_of(e);
        }
    };
}

// mass and stiffness: matrices (stiffness None for the geometric method alone), or both paths of
// files quorvel-batch reads; dof_map: None, a path, or (node, component) arrays; coordinates:
// None, a path, or (label, xyz) arrays. Returns the JSON report; throws BadArgument, or
// ChildRun::Refusal for a failed run.
std::string run(const Arguments& arguments, const py::object& mass, const py::object& stiffness,
                const py::object& dof_map, const py::object& coordinates) {
    const bool files = py::isinstance<py::str>(mass);
    if (!stiffness.is_none() && py::isinstance<py::str>(stiffness) != files)
        throw BadArgument{"M and K are both matrices or both files"};
    const RunRequest o = request_of(arguments, mass, stiffness, dof_map, coordinates, files);
    refuse_picture_over_input(o, files, py::isinstance<py::str>(coordinates),
                              py::isinstance<py::str>(dof_map));
    // The run on files reads them in the child, as quorvel-batch reads them.
    if (files)
        return answer_of(
            work_of([&o](BatchReport& report) { compute_report(o, report); }, o.vtk));

    // Held here while the child runs: it reads their memory as it was when it started.
    const Matrix m = matrix_of(mass.cast<py::tuple>());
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
    return answer_of(work_of([&](BatchReport& report) {
        ModelInMemory model;
        model.mass = matrix_entries(o.mass, mass_view, o.mass_divisor);
        if (stiffness_view) model.stiffness = matrix_entries(o.stiffness, *stiffness_view, 1.0);
        if (has_map)
            model.dof_map = map_path ? read_dof_map(*map_path)
                                     : dof_map_of(o.dof_map, node_p, component_p, map_count);
        if (has_xyz)
            model.coordinates = xyz_path ? read_coordinates(*xyz_path)
                                         : coordinates_of(o.coordinates, label_p, xyz_p, xyz_count);
        compute_report(o, std::move(model), report);
    }, o.vtk));
}

// The bound function: (kind, text), the kind "report" with the JSON report, or that of a failure
// with its message: "input", "model", "memory" or "engine".
std::pair<std::string, std::string> compute(const py::object& mass, const py::object& stiffness,
                                            const py::object& dof_map,
                                            const py::object& coordinates,
                                            const Arguments& arguments) {
    try {
        return {"report", run(arguments, mass, stiffness, dof_map, coordinates)};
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

// Two reports compared (results/comparison.h): ("ok", the comparison as JSON), or the kind of
// failure and its message.
std::pair<std::string, std::string> compare(const std::string& a_name, const std::string& a_text,
                                            const std::string& b_name, const std::string& b_text,
                                            double tolerance) {
    try {
        return {"ok", comparison_json(compare_report_texts(a_name, a_text, b_name, b_text,
                                                           tolerance))};
    } catch (const Error& e) {
        return {"input", e.message};
    }
}

// A vector handed to NumPy without a copy: the array owns it.
template <class T> py::array_t<T> array_of(std::vector<T>&& v) {
    auto* held = new std::vector<T>(std::move(v));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

// Whether `path` (FILE or FILE:NAME, or FILE alone with a choice) names no file at all.
bool no_such_file(const std::string& path, bool chosen) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
    return chosen || !split_matrix_path(path).chosen;
}

// The bound read_op4: ("matrices", [(name, selector, position, form, form name, rows, cols,
// one triangle, indptr, indices, data)], whether a name chose one), or the kind of a failure and
// its message: "input", "missing" (no such file) or "memory".
py::tuple read_op4(const std::string& path, const std::optional<std::string>& choice) {
    Op4Read read;
    try {
        py::gil_scoped_release unlocked;
        read = read_op4_arrays(path, choice);
    } catch (const Error& e) {
        return py::make_tuple(no_such_file(path, choice.has_value()) ? "missing" : "input",
                              e.message);
    } catch (const std::bad_alloc&) {
        return py::make_tuple("memory", path + ": not enough memory for its matrices");
    }
    py::list out;
    for (Op4Arrays& a : read.matrices)
        out.append(py::make_tuple(a.name, a.selector, a.position, a.form, a.form_name, a.rows,
                                  a.cols, a.one_triangle, array_of(std::move(a.indptr)),
                                  array_of(std::move(a.indices)), array_of(std::move(a.data))));
    return py::make_tuple("matrices", out, read.chosen);
}

} // namespace

PYBIND11_MODULE(_core, mod) {
    mod.doc() = "quorvel-batch's computation on a model in memory (see the quorvel package)";
    mod.def(
        "compute",
        [](const py::object& mass, const py::object& stiffness, const py::object& dof_map,
           const py::object& coordinates, std::optional<long long> node,
           std::optional<std::array<double, 3>> ref_point, std::optional<long long> ref_node,
           std::optional<std::string> support,
           std::vector<std::pair<long long, long long>> rotation_nodes,
           std::optional<std::string> method, std::string mass_unit,
           std::vector<std::pair<long long, long long>> modal_grids, std::string units,
           const py::object& groups, std::string vtk, std::string engine) {
            Arguments a{node, ref_node, ref_point, std::move(support), std::move(method),
                        std::move(rotation_nodes), std::move(mass_unit), std::move(modal_grids),
                        std::move(units), {}, {}, std::move(vtk), std::move(engine)};
            if (py::isinstance<py::str>(groups))
                a.groups = groups.cast<std::string>();
            else if (!groups.is_none()) // (name, [(first, last)]) pairs
                for (auto& [name, ranges] : groups.cast<std::vector<
                         std::pair<std::string, std::vector<std::pair<long long, long long>>>>>())
                    a.group_list.push_back({std::move(name), std::move(ranges), {}});
            return compute(mass, stiffness, dof_map, coordinates, a);
        },
        py::arg("mass"), py::arg("stiffness"), py::arg("dof_map"), py::arg("coordinates"),
        py::kw_only(), py::arg("node"), py::arg("ref_point"), py::arg("ref_node"),
        py::arg("support"), py::arg("rotation_nodes"), py::arg("method"), py::arg("mass_unit"),
        py::arg("modal_grids"), py::arg("units"), py::arg("groups"), py::arg("vtk"),
        py::arg("engine"));
    mod.def("compare", &compare, py::arg("a_name"), py::arg("a_text"), py::arg("b_name"),
            py::arg("b_text"), py::arg("tolerance"));
    mod.def("read_op4", &read_op4, py::arg("path"), py::arg("choice"));
}
