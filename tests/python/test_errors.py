"""Bad input raises InputError and a model that cannot be condensed ModelError (both ValueErrors)
with quorvel-batch's own message; where the same input can be written to files, the program
refuses it with that message too. An argument of the wrong type raises InputTypeError (an
InputError and a TypeError), and a fault of the arguments is told in their own words, where
quorvel-batch tells the same request's fault in its options'. Failed model checks raise
CheckFailed, or warn, as asked."""

import pickle
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import models
import quorvel
from conftest import run_batch

M12, K12, XYZ12 = models.frame(2, 1, 1)  # two nodes, 12 dofs
M18, K18, _ = models.frame(3, 1, 1)


def with_value(A, r, c, v):
    A = A.toarray()
    A[r, c] = v
    return A


def without_dof(A, dof):
    A = A.tolil()
    A[dof, :] = 0
    A[:, dof] = 0
    return A.tocsr()


TWO_PARTS = sp.block_diag([K12, K12], format="csr")
TWO_PARTS_MASS = sp.block_diag([M12, M12], format="csr")
M18_XYZ = {k + 1: tuple(p) for k, p in enumerate(models.frame(3, 1, 1)[2])}  # three in a line

# (name, M, K, options, message, whether quorvel-batch takes the same input from files)
CASES = [
    ("not square", np.ones((12, 18)), K12, dict(node=1),
     "M: expected a square matrix, found 12 x 18", False),
    ("sizes differ", M12, K18, dict(node=1),
     "the mass matrix is 12 x 12 but the stiffness matrix 18 x 18", True),
    ("NaN", M12, with_value(K12, 4, 7, np.nan), dict(node=1),
     "K: expected finite values, found nan at (4, 7) (row and column from 0)", False),
    ("infinity", sp.csr_matrix(with_value(M12, 11, 11, -np.inf)), K12, dict(node=1),
     "M: expected finite values, found -inf at (11, 11) (row and column from 0)", False),
    ("node not in the model", M12, K12, dict(node=3),
     "node 3 is not in the model: its nodes are 1 to 2 (12 dofs)", True),
    ("unconnected part", TWO_PARTS_MASS, TWO_PARTS, dict(node=1),
     # a beam's axial dofs couple with nothing else: the pivot that fails is in that part
     "K22 is singular: an unconnected part of 2 dofs is joined to nothing the retained dofs "
     "hold (node 3 Tx (dof 13), node 4 Tx (dof 19))", True),
    ("dof without stiffness", M12, without_dof(K12, 9), dict(node=1),
     "K22 is not positive definite: node 2 Rx (dof 10) has a diagonal stiffness of 0; every "
     "dof but the reference node's needs stiffness", True),
    ("dof map of another size", M12, K12,
     dict(dof_map=[(1, c) for c in range(1, 7)] + [(2, c) for c in range(1, 4)],
          coordinates={1: (0, 0, 0), 2: (2, 0, 0)}, ref_node=1, method="geometry"),
     "M: has 12 equations, the dof map 9", False),
    ("bad dof map label", M12, K12,
     dict(dof_map=[(1, c) for c in range(1, 7)] + [(2, c) for c in range(2, 8)],
          coordinates={1: (0, 0, 0), 2: (2, 0, 0)}, ref_node=1),
     "dof_map: expected a node label from 1 and a component from 1 to 6 (0: a scalar point) "
     "for equation 11, found (2, 7)", False),
    ("no coordinates of the reference", M12, K12,
     dict(coordinates={1: (0, 0, 0), 2: (2, 0, 0)}, ref_node=9, method="geometry"),
     "coordinates: holds no coordinates of node 9, the reference", False),
    ("coordinate label not whole", M12, K12,
     dict(coordinates=np.array([[1, 0, 0, 0], [2.5, 2, 0, 0]]), ref_node=1, method="geometry"),
     "coordinates: expected a node label, a whole number from 1, found 2.5", False),
    ("support in a line", M18, K18, dict(coordinates=M18_XYZ, ref_node=1, support="1:123,3:123"),
     "the support 1:123,3:123 cannot hold the body: its rigid-body motions are dependent; give "
     "three nodes far apart and not in a line", False),
    ("three dimensions", np.ones((2, 6, 6)), K12, dict(node=1),
     "M: expected a 2-D array or a SciPy sparse matrix, found 3 dimensions", False),
]


# The cases of a model that cannot be condensed; the others are bad input.
MODEL_CASES = {"unconnected part", "dof without stiffness", "support in a line"}


@pytest.mark.parametrize("name, M, K, options, message, by_files", CASES,
                         ids=[c[0] for c in CASES])
def test_bad_input_is_refused_with_the_programs_message(name, M, K, options, message, by_files,
                                                        batch_exe, tmp_path):
    with pytest.raises(ValueError) as refused:
        quorvel.mass_properties(M, K, **options)
    assert str(refused.value) == message
    expected = quorvel.ModelError if name in MODEL_CASES else quorvel.InputError
    assert type(refused.value) is expected and isinstance(refused.value, quorvel.Error)
    if not by_files:
        return
    models.write_matrix_market(tmp_path / "M.mtx", sp.csr_matrix(M), symmetric=True)
    models.write_matrix_market(tmp_path / "K.mtx", sp.csr_matrix(K), symmetric=True)
    args = ["--mass", str(tmp_path / "M.mtx"), "--stiffness", str(tmp_path / "K.mtx")]
    for key, value in options.items():
        args += ["--" + key.replace("_", "-"), str(value)]
    status, _, err = run_batch(batch_exe, args)
    assert status in (1, 2) and err.splitlines()[0] == "quorvel-batch: " + message


# An argument faulty on its own: (name, options, the exception's class, its message). The matrices
# are M12 and K12 unless the options give others.
ARGUMENT_FAULTS = [
    ("point as a string", dict(ref_point="0,0,0"), quorvel.InputTypeError,
     "ref_point: expected three finite numbers (x, y, z), found the string '0,0,0'"),
    ("point of two numbers", dict(ref_point=(0, 0)), quorvel.InputError,
     "ref_point: expected three finite numbers (x, y, z), found (0, 0)"),
    ("point not finite", dict(ref_point=[0, 0, np.nan]), quorvel.InputError,
     "ref_point: expected three finite numbers (x, y, z), found [0, 0, nan]"),
    ("point of a bool", dict(ref_point=(True, 0, 0)), quorvel.InputTypeError,
     "ref_point: expected three finite numbers (x, y, z), found (True, 0, 0)"),
    ("point a number", dict(ref_point=1.5), quorvel.InputTypeError,
     "ref_point: expected three finite numbers (x, y, z), found 1.5"),
    ("node a bool", dict(node=True), quorvel.InputTypeError,
     "node: expected a node number, an integer from 1, found True"),
    ("node a float", dict(node=1.0), quorvel.InputTypeError,
     "node: expected a node number, an integer from 1, found 1.0"),
    ("node 0", dict(node=0), quorvel.InputError,
     "node: expected a node number, an integer from 1, found 0"),
    ("node beyond a label", dict(node=2**63), quorvel.InputError,
     "node: expected a node number up to 9223372036854775807, found 9223372036854775808"),
    ("reference node negative", dict(ref_node=-2), quorvel.InputError,
     "ref_node: expected a node number, an integer from 1, found -2"),
    ("rotation nodes as a string", dict(node=1, rotation_nodes="1=2"), quorvel.InputTypeError,
     "rotation_nodes: expected {R: Q} or (R, Q) pairs of node numbers, found the string '1=2'"),
    ("rotation node its own", dict(node=1, rotation_nodes={2: 2}), quorvel.InputError,
     "rotation_nodes: node 2 cannot be its own rotation node"),
    ("rotation pair of three", dict(node=1, rotation_nodes=[(1, 2, 3)]), quorvel.InputError,
     "rotation_nodes: expected {R: Q} or (R, Q) pairs of node numbers, found [(1, 2, 3)]"),
    ("rotation node a bool", dict(node=1, rotation_nodes=[(1, False)]), quorvel.InputTypeError,
     "rotation_nodes: expected a node number, an integer from 1, found False"),
    ("modal grids as a string", dict(node=1, modal_grids="900"), quorvel.InputTypeError,
     "modal_grids: expected node numbers and ranges of them, found the string '900'"),
    ("modal grids a number", dict(node=1, modal_grids=900), quorvel.InputTypeError,
     "modal_grids: expected node numbers and ranges of them, found 900"),
    ("modal grid 0", dict(node=1, modal_grids=[0]), quorvel.InputError,
     "modal_grids: expected a node number, an integer from 1, found 0"),
    ("modal grids by twos", dict(node=1, modal_grids=[range(2, 9, 2)]), quorvel.InputError,
     "modal_grids: expected node numbers and ranges of them, found range(2, 9, 2) "
     "(a range of step 1, not empty)"),
    ("modal grids an empty range", dict(node=1, modal_grids=range(5, 5)), quorvel.InputError,
     "modal_grids: expected node numbers and ranges of them, found range(5, 5) "
     "(a range of step 1, not empty)"),
    ("unknown method", dict(node=1, method="modal"), quorvel.InputError,
     "method: expected 'stiffness', 'geometry' or 'both', found 'modal'"),
    ("method not a string", dict(node=1, method=2), quorvel.InputTypeError,
     "method: expected 'stiffness', 'geometry' or 'both', found 2"),
    ("unknown mass unit", dict(node=1, mass_unit="g"), quorvel.InputError,
     "mass_unit: expected 'kg', 'lbm' or 'lbf-s2/in', found 'g'"),
    ("exact engine", dict(node=1, engine="exact"), quorvel.InputError,
     "engine: expected 'auto', 'sparse' or 'iterative' (the engines of a model in memory), "
     "found 'exact'"),
    ("engine None", dict(node=1, engine=None), quorvel.InputTypeError,
     "engine: expected 'auto', 'sparse' or 'iterative' (the engines of a model in memory), "
     "found None"),
    ("unknown checks", dict(node=1, checks="fail"), quorvel.InputError,
     "checks: expected 'raise', 'warn' or 'ignore', found 'fail'"),
    ("support not a string", dict(ref_node=1, coordinates={1: (0, 0, 0)}, support=[(1, 123)]),
     quorvel.InputTypeError,
     "support: expected nodes and components such as '12:123,40:23,77:3', found [(1, 123)]"),
    ("mass of booleans", dict(M=M12.toarray() != 0, node=1), quorvel.InputTypeError,
     "M: expected real numbers of single precision or more, found values of type bool"),
    ("stiffness in half precision", dict(K=(K12 * 1e-11).astype(np.float16), node=1),
     quorvel.InputTypeError,
     "K: expected real numbers of single precision or more, found values of type float16"),
    ("complex stiffness", dict(K=K12.astype(complex), node=1), quorvel.InputTypeError,
     "K: expected real numbers, found values of type complex128"),
]


@pytest.mark.parametrize("name, options, error, message", ARGUMENT_FAULTS,
                         ids=[c[0] for c in ARGUMENT_FAULTS])
def test_an_argument_faulty_on_its_own_is_refused_in_its_own_words(name, options, error, message):
    options = dict(options)
    M, K = options.pop("M", M12), options.pop("K", K12)
    with pytest.raises(quorvel.InputError) as refused:
        quorvel.mass_properties(M, K, **options)
    assert type(refused.value) is error and str(refused.value) == message
    assert isinstance(refused.value, TypeError if error is quorvel.InputTypeError else ValueError)


# Arguments that contradict each other: (name, options, whether K is given, the module's message,
# quorvel-batch's options for the same request, its message). Both refuse the same requests, each
# in its own words; XYZ for the coordinates of M12's nodes.
RULE_FAULTS = [
    ("node and reference point", dict(node=1, ref_point=(0, 0, 0)), True,
     "node and ref_point both give the reference: give one",
     ["--node", "1", "--ref-point", "0,0,0"],
     "--node and --ref-point or --ref-node both give the reference: give one"),
    ("node and reference node", dict(node=1, ref_node=2, coordinates="XYZ"), True,
     "node and ref_node both give the reference: give one", ["--node", "1", "--ref-node", "2"],
     "--node and --ref-point or --ref-node both give the reference: give one"),
    ("two reference points", dict(ref_node=1, ref_point=(0, 0, 0), coordinates="XYZ"), True,
     "ref_point and ref_node both give the reference point: give one",
     ["--ref-node", "1", "--ref-point", "0,0,0"],
     "--ref-point and --ref-node both give the reference point: give one"),
    ("no reference", dict(), True, "no reference given: node, ref_node or ref_point", [],
     "a reference is required: --node N (a node with six dofs), or --ref-point X,Y,Z or --ref-node N with --coordinates"),
    ("no reference for the geometry", dict(method="geometry", coordinates="XYZ"), True,
     "no reference given: node, ref_node or ref_point", ["--method", "geometry"],
     "a reference is required: --node N (a node with six dofs), or --ref-point X,Y,Z or --ref-node N with --coordinates"),
    ("stiffness method without K", dict(node=1), False,
     "K: the stiffness method needs the stiffness matrix, and K is None (only method='geometry' "
     "goes without it)", ["--node", "1"],
     "--stiffness FILE is required by the stiffness method (or --method geometry with "
     "--coordinates, which needs none)"),
    ("geometry without coordinates", dict(node=1, method="geometry"), True,
     "method='geometry' needs coordinates, the nodes' positions",
     ["--node", "1", "--method", "geometry"], "--method geometry and both need --coordinates"),
    ("both without coordinates", dict(node=1, method="both"), True,
     "method='both' needs coordinates, the nodes' positions",
     ["--node", "1", "--method", "both"], "--method geometry and both need --coordinates"),
    ("point without coordinates", dict(ref_point=(0, 0, 0)), True,
     "the stiffness method about ref_point or ref_node condenses onto a support set of nodes, "
     "which needs coordinates", ["--ref-point", "0,0,0"],
     "the stiffness method about --ref-point or --ref-node condenses onto a support set of "
     "nodes, which needs --coordinates"),
    ("support about a node", dict(node=1, support="1:123,2:12,1:1", coordinates="XYZ"), True,
     "support is for the stiffness method about ref_point or ref_node",
     ["--node", "1", "--support", "1:123,2:12,1:1"],
     "--support is for the stiffness method about --ref-point or --ref-node"),
    ("support with the geometry alone",
     dict(ref_node=1, support="1:123,2:12,1:1", coordinates="XYZ", method="geometry"), True,
     "support is for the stiffness method about ref_point or ref_node",
     ["--ref-node", "1", "--support", "1:123,2:12,1:1", "--method", "geometry"],
     "--support is for the stiffness method about --ref-point or --ref-node"),
    ("rotation nodes without a dof map", dict(node=1, rotation_nodes={1: 2}), True,
     "rotation_nodes renames the dofs of a dof map, and this model has none (node k owns dofs "
     "6k-5 .. 6k, its rotations its own): give dof_map", ["--node", "1", "--rotation-node", "1=2"],
     "--rotation-node renames the dofs of a dof map, and this model has none (node k owns dofs "
     "6k-5 .. 6k, its rotations its own): give --dof-map, or matrices that name their dofs"),
]


@pytest.mark.parametrize("name, options, with_k, message, batch_options, batch_message",
                         RULE_FAULTS, ids=[c[0] for c in RULE_FAULTS])
def test_arguments_that_contradict_each_other_are_refused_as_the_program_refuses_them(
        name, options, with_k, message, batch_options, batch_message, batch_exe, tmp_path):
    xyz = {k + 1: tuple(p) for k, p in enumerate(XYZ12)}
    options = {k: xyz if v == "XYZ" else v for k, v in options.items()}
    with pytest.raises(quorvel.InputError) as refused:
        quorvel.mass_properties(M12, K12 if with_k else None, **options)
    assert type(refused.value) is quorvel.InputError and str(refused.value) == message

    models.write_matrix_market(tmp_path / "M.mtx", M12, symmetric=True)
    models.write_matrix_market(tmp_path / "K.mtx", K12, symmetric=True)
    (tmp_path / "xyz.txt").write_text("".join(f"{k} {x} {y} {z}\n" for k, (x, y, z) in xyz.items()))
    args = ["--mass", str(tmp_path / "M.mtx")] + batch_options
    if with_k:
        args += ["--stiffness", str(tmp_path / "K.mtx")]
    if "coordinates" in options:
        args += ["--coordinates", str(tmp_path / "xyz.txt")]
    status, _, err = run_batch(batch_exe, args)
    assert status == 2 and err.splitlines()[0] == "quorvel-batch: " + batch_message


def test_a_refused_run_leaves_the_module_ready_for_the_next(batch_exe):
    with pytest.raises(ValueError):
        quorvel.mass_properties(M12, K12, node=3)
    r = quorvel.mass_properties(M12, K12, node=2)
    np.testing.assert_allclose(r.rigid_body_mass_matrix,
                               models.geometric_rigid_mass(M12, XYZ12, 2), rtol=1e-12, atol=1e-9)


def grounded(K, dof, factor):
    """K with its diagonal at `dof` multiplied by `factor`: a spring to the ground there."""
    K = K.tolil()
    K[dof, dof] *= factor
    return K.tocsr()


def test_failed_checks_raise_warn_or_pass_as_asked(batch_exe, tmp_path):
    K = grounded(K12, 0, 1.001)
    models.write_matrix_market(tmp_path / "M.mtx", M12, symmetric=True)
    models.write_matrix_market(tmp_path / "K.mtx", K, symmetric=True)
    status, expected, err = run_batch(batch_exe, ["--mass", str(tmp_path / "M.mtx"), "--stiffness",
                                                  str(tmp_path / "K.mtx"), "--node", "2"])
    # the program computes, reports and exits 3, its warnings on stderr
    prefix = "quorvel-batch: warning: "
    lines = [line[len(prefix):] for line in err.splitlines() if line.startswith(prefix)]
    assert status == 3 and len(lines) == 2, err
    message = "model checks failed: " + "; ".join(lines)

    with pytest.raises(quorvel.CheckFailed) as failed:
        quorvel.mass_properties(M12, K, node=2)
    assert str(failed.value) == message and isinstance(failed.value, quorvel.Error)
    assert failed.value.result.json["rigid_body_mass_matrix"] == expected["rigid_body_mass_matrix"]
    assert [c.key for c in failed.value.checks] == \
        [c["key"] for c in expected["checks"] if c["warning"]]
    copy = pickle.loads(pickle.dumps(failed.value))
    assert str(copy) == message and copy.result.json == failed.value.result.json

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warned = quorvel.mass_properties(M12, K, node=2, checks="warn")
        ignored = quorvel.mass_properties(M12, K, node=2, checks="ignore")
    assert [(w.category, str(w.message)) for w in caught] == [(quorvel.CheckWarning, message)]
    assert caught[0].filename == __file__  # the warning points at the caller
    assert warned.json == ignored.json == failed.value.result.json

