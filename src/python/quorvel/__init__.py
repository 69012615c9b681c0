"""Rigid-body mass properties of a free-free finite-element model, in memory.

``mass_properties(M, K, node=...)`` runs quorvel-batch's computation (the same checks, the same
figures) on matrices held by Python: SciPy sparse matrices of any format or NumPy 2-D arrays, one
triangle or both. The result carries the content of quorvel-batch's JSON report.

Failures raise the package's exceptions, all of them `Error`, each with quorvel-batch's message
(an argument's fault in the words of the arguments): `InputError` (also a ValueError) for bad
arguments, arrays or files, `InputTypeError` (an InputError and a TypeError) for an argument of
the wrong type, `ModelError` (also a ValueError) for a model that cannot be condensed (K22
singular or not positive definite, a mechanism, a support that cannot hold the body),
`OutOfMemory` (also a MemoryError) when the model does not fit in memory, `EngineError` (also a
RuntimeError) when the computation itself fails. A run whose model checks fail raises
`CheckFailed`, which carries the result (quorvel-batch exits 3 then); checks="warn" gives a
`CheckWarning` instead and returns the result, checks="ignore" neither. The computation runs in
a child process: Ctrl-C (KeyboardInterrupt) stops it at once, also in the middle of a long
factorisation. M and K may also be files, in any format quorvel-batch reads ("model.op4:MAA"
included), which the run reads as quorvel-batch does.

``read_op4(path)`` gives the matrices of an OP4 file as SciPy sparse matrices, read by
quorvel-batch's OP4 reader.
"""

import json as _json
import math as _math
import numbers as _numbers
import operator as _operator
import os as _os
import warnings as _warnings

import numpy as _np
import scipy.sparse as _sp

from . import _core

__all__ = ["mass_properties", "compare", "read_op4", "Op4Matrix", "Result", "Section", "Error",
           "InputError", "InputTypeError", "ModelError", "OutOfMemory", "EngineError",
           "CheckFailed", "CheckWarning"]


class Error(Exception):
    """Every failure of a run raises a subclass of this."""


class InputError(Error, ValueError):
    """Bad arguments, arrays or files: quorvel-batch's message, no result."""


class InputTypeError(InputError, TypeError):
    """An argument or array of the wrong type (a string for a point, a bool for a node, matrix
    values that are not real numbers of single precision or more)."""


class ModelError(Error, ValueError):
    """A model that cannot be condensed: K22 singular or not positive definite (a mechanism, an
    unconnected part, a dof without stiffness), or a support that cannot hold the body."""


class OutOfMemory(Error, MemoryError):
    """The model does not fit in memory: a factor larger than the memory the run may still use,
    an allocation that failed, or the computation killed (as the system's out-of-memory killer
    does)."""


class EngineError(Error, RuntimeError):
    """The computation failed for another reason: the sparse solver, or its process that ended
    without an answer."""


class CheckFailed(Error):
    """The model checks failed (quorvel-batch's exit status 3): the figures were computed but
    should not be trusted. `result` is the Result, `checks` the Sections of the failed checks."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result
        self.checks = [c for c in result.checks if c.warning]

    def __reduce__(self):  # pickled whole, as a process pool sends it back
        return type(self), (str(self), self.result)


class CheckWarning(UserWarning):
    """The category of the warning of a failed model check with checks="warn"."""


_FAILURES = {"input": InputError, "model": ModelError, "memory": OutOfMemory,
             "engine": EngineError}
_CHECKS = ("raise", "warn", "ignore")
_METHODS = ("stiffness", "geometry", "both")
_MASS_UNITS = ("kg", "lbm", "lbf-s2/in")
_UNIT_SYSTEMS = ("SI", "mm-t-s", "in-lbf-s")  # labels for the figures, nothing converted
# The exact engine reads the interactive program's files only.
_ENGINES = ("auto", "sparse", "iterative")
_LARGEST_LABEL = 2**63 - 1


class Section:
    """A part of the report: its JSON keys as attributes (numbers, strings, NumPy arrays for
    vectors and matrices, Sections for objects, lists of Sections for lists of objects)."""

    def __init__(self, fields):
        for key, value in fields.items():
            setattr(self, key, _converted(value))

    def __getitem__(self, key):
        return getattr(self, key)

    def keys(self):
        return list(vars(self))

    def __repr__(self):
        inner = ", ".join(f"{k}={v!r}" for k, v in vars(self).items() if k != "json")
        return f"{type(self).__name__}({inner})"


class Result(Section):
    """The report of one run: the attributes of Section, and `json`, the report as a dict.

    Conventions: matrices are NumPy arrays; `principal_axes` holds the principal axes of inertia
    as its columns, as numpy.linalg.eigh gives eigenvectors (`principal_axes[:, k]` belongs to
    `principal_moments[k]`; the JSON report lists them as rows); the weight view's `mass_axes` and
    `principal_axes` hold theirs as columns too. Inertia matrices are tensors: the products of
    inertia enter negated off the diagonal, as in the rotational block of the rigid-body mass
    matrix. Figures are in the model's units (`model.units` when the run named them)."""

    def __init__(self, report):
        super().__init__(report)
        self.json = report
        if isinstance(getattr(self, "principal_axes", None), _np.ndarray):
            self.principal_axes = self.principal_axes.T.copy()

    def __repr__(self):
        def figures(values):
            return "(" + ", ".join(f"{v:.6g}" for v in values) + ")"
        try:
            cg = self.centre_of_gravity
            model = self.model
            if model.reference_node is not None:
                about = f"node {model.reference_node}"
            else:
                about = "point " + figures(model.reference_point)
            verdict = self.verdict
            if not verdict.failed:
                checks = f"all {verdict.checks} checks passed"
            else:
                checks = (f"{len(verdict.failed)} of {verdict.checks} checks failed: "
                          + ", ".join(verdict.failed))
            return (f"Result(mass={self.masses.average:.6g}, "
                    f"centre_of_gravity={figures((cg.x, cg.y, cg.z))} about {about}, "
                    f"principal_moments={figures(self.principal_moments)}, {checks})")
        except (AttributeError, TypeError):  # a report of another layout: every field
            return super().__repr__()


def _is_numeric(value):
    if isinstance(value, list):
        return all(_is_numeric(v) for v in value)
    return value is None or (isinstance(value, (int, float)) and not isinstance(value, bool))


def _converted(value):
    if isinstance(value, dict):
        return Section(value)
    if isinstance(value, list) and value and _is_numeric(value):
        # null stands for a figure that is not finite
        return _np.array(value, dtype=float)
    if isinstance(value, list):
        return [_converted(v) for v in value]
    return value


def _matrix(name, A):
    """(rows, cols, row, col, value, kind, single): COO arrays of a SciPy sparse matrix or a 2-D
    array, without a dense copy of a sparse one; single for float32 values."""
    if hasattr(A, "tocoo") and hasattr(A, "nnz"):
        C = A.tocoo()
        kind = "scipy.sparse " + type(A).__name__
        row, col, value = C.row, C.col, C.data
        rows, cols = C.shape
    else:
        a = _np.asarray(A)
        if a.ndim != 2:
            raise InputError(f"{name}: expected a 2-D array or a SciPy sparse matrix, found "
                             f"{a.ndim} dimension{'s' if a.ndim != 1 else ''}")
        kind = "NumPy array"
        value = a
        row, col = _np.nonzero(a)
        value = a[row, col]
        rows, cols = a.shape
    value = _np.asarray(value)
    if value.dtype.kind == "b" or value.dtype == _np.float16:
        # neither holds a stiffness or a mass: a pattern, or about three digits
        raise InputTypeError(f"{name}: expected real numbers of single precision or more, found "
                             f"values of type {value.dtype}")
    if value.dtype.kind not in "iuf":
        raise InputTypeError(f"{name}: expected real numbers, found values of type {value.dtype}")
    single = value.dtype == _np.float32  # promoted to float64; the run says what it costs
    return (int(rows), int(cols), _np.asarray(row, dtype=_np.int64),
            _np.asarray(col, dtype=_np.int64), _np.asarray(value, dtype=_np.float64),
            kind + (" of float32" if single else ""), bool(single))


def _is_path(value):
    return isinstance(value, (str, bytes, _os.PathLike))


def _matrices(M, K):
    """M and K as _core.compute takes them: both paths (K may be None), or both arrays."""
    if _is_path(M) and (K is None or _is_path(K)):
        return _os.fsdecode(M), None if K is None else _os.fsdecode(K)
    if _is_path(M) or _is_path(K):
        files = "M" if _is_path(M) else "K"
        raise InputTypeError(f"M and K: {files} is a file and "
                             f"{'K' if files == 'M' else 'M'} a matrix: give both as files or "
                             f"both as matrices")
    return _matrix("M", M), None if K is None else _matrix("K", K)


def _coordinates(value):
    """A path, or (labels, xyz) from a dict {label: (x, y, z)} or an (n, 4) array."""
    if _is_path(value):
        return _os.fsdecode(value)
    if isinstance(value, dict):
        labels = _np.array(list(value.keys()), dtype=_np.float64)
        xyz = _np.array(list(value.values()), dtype=_np.float64)
        if len(value) and xyz.shape != (len(value), 3):
            raise InputError("coordinates: expected (x, y, z) for every node")
        return labels, xyz.reshape(-1, 3)
    a = _np.asarray(value, dtype=_np.float64)
    if a.ndim != 2 or a.shape[1] != 4:
        raise InputError(f"coordinates: expected rows [label, x, y, z], found an array of shape "
                         f"{a.shape}")
    return _np.ascontiguousarray(a[:, 0]), _np.ascontiguousarray(a[:, 1:])


def _dof_map(value):
    """A path, or (node, component) arrays from a sequence of pairs."""
    if _is_path(value):
        return _os.fsdecode(value)
    a = _np.asarray(value)
    if a.size == 0:
        a = a.reshape(0, 2)
    if a.ndim != 2 or a.shape[1] != 2 or a.dtype.kind not in "iu":
        raise InputError("dof_map: expected (node, component) pairs of whole numbers")
    a = a.astype(_np.int64)
    return _np.ascontiguousarray(a[:, 0]), _np.ascontiguousarray(a[:, 1])


def _one_of(name, value, names):
    """`value` when it is one of the strings `names` (two or more)."""
    if isinstance(value, str) and value in names:
        return value
    listed = ", ".join(repr(n) for n in names[:-1]) + " or " + repr(names[-1])
    error = InputError if isinstance(value, str) else InputTypeError
    raise error(f"{name}: expected {listed}, found {value!r}")


def _node(name, value):
    """None, or a node number: an integer from 1 (a bool is no node)."""
    if value is None:
        return None
    message = f"{name}: expected a node number, an integer from 1, found {value!r}"
    if isinstance(value, (bool, _np.bool_)):
        raise InputTypeError(message)
    try:
        number = _operator.index(value)
    except TypeError:
        raise InputTypeError(message) from None
    if number < 1:
        raise InputError(message)
    if number > _LARGEST_LABEL:
        raise InputError(f"{name}: expected a node number up to {_LARGEST_LABEL}, found {number}")
    return number


def _point(value):
    """None, or ref_point as three floats: a sequence of three finite real numbers."""
    if value is None:
        return None
    expected = "ref_point: expected three finite numbers (x, y, z), found "
    if isinstance(value, (str, bytes)):
        raise InputTypeError(f"{expected}the string {value!r}")
    try:
        items = list(value)
    except TypeError:
        raise InputTypeError(f"{expected}{value!r}") from None
    if any(isinstance(v, (bool, _np.bool_)) or not isinstance(v, _numbers.Real) for v in items):
        raise InputTypeError(f"{expected}{value!r}")
    point = tuple(float(v) for v in items)
    if len(point) != 3 or not all(_math.isfinite(v) for v in point):
        raise InputError(f"{expected}{value!r}")
    return point


def _rotation_nodes(value):
    """(R, Q) pairs of node numbers from {R: Q} or a sequence of pairs; R and Q apart."""
    if value is None:
        return []
    expected = "rotation_nodes: expected {R: Q} or (R, Q) pairs of node numbers, found "
    if isinstance(value, (str, bytes)):
        raise InputTypeError(f"{expected}the string {value!r}")
    try:
        pairs = [tuple(p) for p in (value.items() if isinstance(value, dict) else value)]
    except TypeError:
        raise InputTypeError(f"{expected}{value!r}") from None
    if any(len(p) != 2 for p in pairs):
        raise InputError(f"{expected}{value!r}")
    pairs = [(_node("rotation_nodes", r), _node("rotation_nodes", q)) for r, q in pairs]
    for r, q in pairs:
        if r == q:
            raise InputError(f"rotation_nodes: node {r} cannot be its own rotation node")
    return pairs


def _label_ranges(where, value, expected, pairs):
    """(first, last) label ranges from node numbers and range objects of step 1, and with `pairs`
    inclusive (first, last) tuples; `expected` starts each refusal."""
    if isinstance(value, (str, bytes)):
        raise InputTypeError(f"{expected}the string {value!r}")
    try:
        items = [value] if isinstance(value, range) else list(value)
    except TypeError:
        raise InputTypeError(f"{expected}{value!r}") from None
    ranges = []
    for item in items:
        if isinstance(item, range):
            if item.step != 1 or len(item) == 0:
                raise InputError(f"{expected}{item!r} (a range of step 1, not empty)")
            ranges.append((_node(where, item.start), _node(where, item[-1])))
        elif pairs and isinstance(item, tuple):
            if len(item) != 2:
                raise InputError(f"{expected}{item!r}")
            first, last = _node(where, item[0]), _node(where, item[1])
            if last < first:
                raise InputError(f"{expected}{item!r}, a range that runs backwards")
            ranges.append((first, last))
        else:
            label = _node(where, item)
            ranges.append((label, label))
    return ranges


def _modal_grids(value):
    """(first, last) label ranges from node numbers and ranges (range objects of step 1)."""
    if value is None:
        return []
    return _label_ranges("modal_grids", value,
                         "modal_grids: expected node numbers and ranges of them, found ", False)


def _groups(value):
    """A groups file or a solver input deck (a path, 'job.inp:STEEL,ALU' choosing its sets), as
    quorvel-batch's --groups takes, or {name: labels} as (name, [(first, last)]) pairs: node
    numbers, inclusive (first, last) ranges and range objects of step 1."""
    if _is_path(value):
        return _os.fsdecode(value)
    if not isinstance(value, dict):
        raise InputTypeError(f"groups: expected a groups file, a solver input deck or a dict "
                             f"{{name: node labels}}, found {type(value).__name__}")
    if not value:
        raise InputError("groups: expected groups of nodes, found an empty dict")
    groups = []
    for name, labels in value.items():
        if not isinstance(name, str):
            raise InputTypeError(f"groups: expected group names as strings, found {name!r}")
        if not name.strip():
            raise InputError(f"groups: expected a group name that is not blank, found {name!r}")
        where = f"groups[{name!r}]"
        ranges = _label_ranges(where, labels, f"{where}: expected node numbers, (first, last) "
                               f"ranges and range objects, found ", True)
        if not ranges:
            raise InputError(f"{where}: expected the labels of the group, found none")
        groups.append((name.strip(), ranges))
    return groups


def _output_file(name, value):
    """The path of a file the run writes."""
    if not _is_path(value):
        raise InputTypeError(f"{name}: expected the path of a file to write, found "
                             f"{type(value).__name__}")
    return _os.fsdecode(value)


def _check_failure(result):
    """The message of the failed checks of `result`, as quorvel-batch's warnings say them."""
    lines = []
    for c in result.checks:
        if c.warning:
            value = _math.nan if c.value is None else c.value
            side = "below" if c.bound == "lower" else "above"
            lines.append(f"{c.title}: {value:.3e} is {side} the limit {c.limit:.0e}")
    return ("model check failed: " if len(lines) == 1 else "model checks failed: ") + \
        "; ".join(lines)


def mass_properties(M, K, node=None, ref_point=None, ref_node=None, coordinates=None,
                    support=None, dof_map=None, rotation_nodes=None, method=None,
                    mass_unit=None, engine="auto", checks="raise", modal_grids=None,
                    units=None, groups=None, vtk=None):
    """Rigid-body mass properties of the free-free model with mass M and stiffness K.

    M, K: SciPy sparse matrices (any format) or NumPy 2-D arrays, one triangle or both; K may be
    None with method="geometry". Or both files (str or os.PathLike) in any format quorvel-batch
    reads, FILE:NAME of an OP4 file included, read as quorvel-batch reads them (dof_map and
    coordinates then files too, or None). The other arguments are quorvel-batch's options:
    node (--node, an integer from 1), ref_point (--ref-point, three numbers (x, y, z)), ref_node
    (--ref-node), coordinates ({label: (x, y, z)}, an (n, 4) array of rows [label, x, y, z], or a
    file) (--coordinates), support ("N:CCC,N:CC,N:C") (--support), dof_map ((node, component) per
    equation, or a file) (--dof-map), rotation_nodes ({R: Q} or (R, Q) pairs) (--rotation-node),
    modal_grids (node numbers and range objects: [900, range(1001, 1021)]) (--modal-grids),
    units ("SI", "mm-t-s" or "in-lbf-s": the labels of the figures, nothing converted) (--units),
    groups (each group's mass properties beside the whole, `result.groups`: a groups file, a
    solver input deck whose sets are the groups, "job.inp:STEEL,ALU" choosing them, or a dict
    {name: node labels} of node numbers, (first, last) ranges and range objects) (--groups),
    vtk (a .vtu file: the nodes with coordinates and their figures for ParaView, written also
    when a mechanism makes K22 singular) (--vtk),
    method ("stiffness", "geometry" or "both") (--method), mass_unit ("kg", "lbm" or "lbf-s2/in")
    (--mass-unit), engine ("auto", "sparse" or "iterative") (--engine).
    checks: what a failed model check does: "raise" (CheckFailed, carrying the result), "warn"
    (a CheckWarning, and the result returned) or "ignore".

    Returns a Result with the content of quorvel-batch's JSON report. Raises InputError
    (InputTypeError for an argument of the wrong type), ModelError, OutOfMemory or EngineError
    when there is no result, an argument's fault worded with the arguments' names,
    CheckFailed as `checks` says, KeyboardInterrupt on Ctrl-C.
    """
    checks = _one_of("checks", checks, _CHECKS)
    if not isinstance(engine, str) or engine not in _ENGINES:
        error = InputError if isinstance(engine, str) else InputTypeError
        raise error(f"engine: expected 'auto', 'sparse' or 'iterative' (the engines of a model "
                    f"in memory), found {engine!r}")
    arguments = dict(node=_node("node", node), ref_point=_point(ref_point),
                     ref_node=_node("ref_node", ref_node),
                     rotation_nodes=_rotation_nodes(rotation_nodes),
                     modal_grids=_modal_grids(modal_grids),
                     method=None if method is None else _one_of("method", method, _METHODS),
                     mass_unit="" if mass_unit is None else _one_of("mass_unit", mass_unit,
                                                                   _MASS_UNITS),
                     support=support,
                     units="" if units is None else _one_of("units", units, _UNIT_SYSTEMS),
                     groups=None if groups is None else _groups(groups),
                     vtk="" if vtk is None else _output_file("vtk", vtk), engine=engine)
    if support is not None and not isinstance(support, str):
        raise InputTypeError(f"support: expected nodes and components such as "
                             f"'12:123,40:23,77:3', found {support!r}")
    xyz = None if coordinates is None else _coordinates(coordinates)
    dofs = None if dof_map is None else _dof_map(dof_map)
    if _is_path(M):
        # The run reads the files as quorvel-batch does: the dof map and coordinates too.
        for name, given, value in (("dof_map", dof_map, dofs), ("coordinates", coordinates, xyz)):
            if value is not None and not isinstance(value, str):
                raise InputTypeError(f"{name}: with M given as a file, give the {name} as a "
                                     f"file too, found {type(given).__name__}")
    try:
        mass, stiffness = _matrices(M, K)
        kind, text = _core.compute(mass, stiffness, dofs, xyz, **arguments)
    except MemoryError as e:
        if isinstance(e, OutOfMemory):
            raise
        raise OutOfMemory("not enough memory for this model") from e
    if kind != "report":
        raise _FAILURES[kind](text)
    result = Result(_json.loads(text))
    if result.warnings > 0 and checks != "ignore":
        message = _check_failure(result)
        if checks == "raise":
            raise CheckFailed(message, result)
        _warnings.warn(message, CheckWarning, stacklevel=2)
    return result


def _report_text(name, report):
    """The JSON text of a report given as a Result, a dict or the path of a JSON file."""
    if isinstance(report, Result):
        return name, _json.dumps(report.json)
    if isinstance(report, dict):
        return name, _json.dumps(report)
    if isinstance(report, (str, _os.PathLike)):
        path = _os.fspath(report)
        try:
            with open(path, "rb") as f:
                return path, f.read().decode("utf-8", "replace")
        except OSError as e:
            raise InputError(f"{path}: cannot be read: {e.strerror}") from None
    raise InputTypeError(f"{name}: expected a Result, a report as a dict or the path of a JSON "
                         f"report, found {type(report).__name__}")


def compare(a, b, tolerance=1e-6):
    """Two reports of mass_properties (Results, their `json` dicts, or paths of JSON reports of
    quorvel-batch) compared as `quorvel-batch --compare A B` compares them: a Section with
    `agree` (every figure within `tolerance` relative to its scale and no check changed its
    verdict), `figures` (name, a, b, difference, relative, beyond), `checks` (key, a, b, a_failed,
    b_failed, changed) and `grounding` (the nodes whose grounding changed most)."""
    if (isinstance(tolerance, bool) or not isinstance(tolerance, _numbers.Real)
            or not tolerance >= 0 or not _math.isfinite(tolerance)):
        raise InputError(f"tolerance: expected a number of 0 or more, found {tolerance!r}")
    a_name, a_text = _report_text("a", a)
    b_name, b_text = _report_text("b", b)
    kind, text = _core.compare(a_name, a_text, b_name, b_text, float(tolerance))
    if kind != "ok":
        raise InputError(text)
    return Section(_json.loads(text))


class Op4Matrix:
    """A matrix of an OP4 file: `name` (as stored, without blanks), `selector` (how FILE:NAME
    chooses it: "MAA", or "MAA#2" for the second of that name), `position` (1-based, in the
    file), `form` (the form code) and `form_name` ("symmetric", ...), and `matrix`, a SciPy
    sparse csc matrix of float64 values, rows x columns as the file says, without zeros."""

    def __init__(self, name, selector, position, form, form_name, matrix):
        self.name, self.selector, self.position = name, selector, position
        self.form, self.form_name, self.matrix = form, form_name, matrix

    def __repr__(self):
        rows, cols = self.matrix.shape
        return (f"Op4Matrix({self.selector!r}, {rows} x {cols}, {self.form_name}, "
                f"{self.matrix.nnz} nonzeros)")


def _op4_matrix(name, selector, position, form, form_name, rows, cols, one_triangle, indptr,
                indices, data):
    A = _sp.csc_matrix((data, indices, indptr), shape=(rows, cols))
    if one_triangle:
        # a symmetric form stored as one triangle: each entry stands for its mirror image too
        A = (A + _sp.tril(A, -1).T + _sp.triu(A, 1).T).tocsc()
    return Op4Matrix(name, selector, position, form, form_name, A)


def read_op4(path, name=None):
    """The matrices of the OP4 file `path` (str or os.PathLike), read by quorvel-batch's OP4 reader:
    text or binary, either byte order, 4- or 8-byte words, dense or sparse columns, real single
    or double precision.

    Without `name`: a list of Op4Matrix, one for each matrix in file order (two of one name both
    kept); a path "FILE:NAME" takes one as `name` does (a file named so, colon included, is taken
    whole). With `name` ("MAA", or "MAA#2" for
    the second matrix of that name, case aside): that Op4Matrix alone. Values are float64 (single
    precision ones converted exactly); a symmetric form stored as one triangle is given whole;
    diagonal and identity forms as the file holds them, checked to be such.

    Raises FileNotFoundError for a file that is not there, and InputError (a ValueError) with
    the reader's message for a file it refuses: a damaged file, a complex matrix (among those
    asked for), a name not in the file, a matrix without a name in a file of several when all
    are asked for.
    """
    if not _is_path(path):
        raise InputTypeError(f"path: expected a file name, found {path!r}")
    if name is not None and not isinstance(name, str):
        raise InputTypeError(f"name: expected a matrix name such as 'MAA' or 'MAA#2', found "
                             f"{name!r}")
    file = _os.fsdecode(path)
    kind, found, *chosen = _core.read_op4(file, name)
    if kind == "missing":
        raise FileNotFoundError(found)
    if kind == "memory":
        raise OutOfMemory(found)
    if kind != "matrices":
        raise InputError(found)
    matrices = [_op4_matrix(*m) for m in found]
    return matrices[0] if chosen[0] else matrices
