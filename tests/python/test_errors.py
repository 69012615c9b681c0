"""Bad input raises InputError and a model that cannot be condensed ModelError (both ValueErrors)
with quorvel-batch's own message; where the same input can be written to files, the program
refuses it with that message too. Failed model checks raise CheckFailed, or warn, as asked."""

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
    ("bad method", M12, K12, dict(node=1, method="modal"),
     "--method expects stiffness, geometry or both, not 'modal'", True),
    ("bad mass unit", M12, K12, dict(node=1, mass_unit="g"),
     "--mass-unit expects kg, lbm or lbf-s2/in, not 'g'", True),
    ("node and reference point", M12, K12, dict(node=1, ref_point=(0, 0, 0)),
     "--node and --ref-point or --ref-node both give the reference: give one", True),
    ("dof map of another size", M12, K12,
     dict(dof_map=[(1, c) for c in range(1, 7)] + [(2, c) for c in range(1, 4)],
          coordinates={1: (0, 0, 0), 2: (2, 0, 0)}, ref_node=1, method="geometry"),
     "M: has 12 equations, the dof map 9", False),
    ("bad dof map label", M12, K12,
     dict(dof_map=[(1, c) for c in range(1, 7)] + [(2, c) for c in range(2, 8)],
          coordinates={1: (0, 0, 0), 2: (2, 0, 0)}, ref_node=1),
     "dof_map: expected a node label from 1 and a component from 1 to 6 for equation 11, "
     "found (2, 7)", False),
    ("no coordinates of the reference", M12, K12,
     dict(coordinates={1: (0, 0, 0), 2: (2, 0, 0)}, ref_node=9, method="geometry"),
     "coordinates: holds no coordinates of node 9, the reference", False),
    ("coordinate label not whole", M12, K12,
     dict(coordinates=np.array([[1, 0, 0, 0], [2.5, 2, 0, 0]]), ref_node=1, method="geometry"),
     "coordinates: expected a node label, a whole number from 1, found 2.5", False),
    ("support in a line", M18, K18, dict(coordinates=M18_XYZ, ref_node=1, support="1:123,3:123"),
     "the support 1:123,3:123 cannot hold the body: its rigid-body motions are dependent; give "
     "three nodes far apart and not in a line", False),
    ("exact engine", M12, K12, dict(node=1, engine="exact"),
     "engine: expected 'sparse', the one engine of a model in memory, found 'exact'", False),
    ("bad checks", M12, K12, dict(node=1, checks="fail"),
     "checks: expected 'raise', 'warn' or 'ignore', found 'fail'", False),
    ("three dimensions", np.ones((2, 6, 6)), K12, dict(node=1),
     "M: expected a 2-D array or a SciPy sparse matrix, found 3 dimensions", False),
    ("complex", M12, K12.astype(complex), dict(node=1),
     "K: expected real numbers, found values of type complex128", False),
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
    flags = {"node": "--node", "method": "--method", "mass_unit": "--mass-unit",
             "ref_point": "--ref-point"}
    for key, value in options.items():
        args += [flags[key], ",".join(map(str, value)) if isinstance(value, tuple) else str(value)]
    status, _, err = run_batch(batch_exe, args)
    assert status in (1, 2) and err.splitlines()[0] == "quorvel-batch: " + message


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

