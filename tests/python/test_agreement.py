"""The module computes what quorvel-batch computes: the same figures, bit for bit, from the same
matrices given in memory and written to files, whatever form the matrices take."""

import math
import os

import numpy as np
import pytest
import scipy.sparse as sp

import models
import quorvel
from conftest import run_batch

# The report's keys that name the inputs rather than describe the model.
INPUT_NAMES = {"mass_file", "mass_format", "stiffness_file", "stiffness_format", "dof_map"}


def same_content(a, b, path="report", skip=()):
    """Every number equal (NaN for null on neither side), every string and key the same, except
    the input names and the paths in `skip`."""
    if path in skip:
        return
    if isinstance(a, dict):
        assert isinstance(b, dict), path
        assert set(a) - INPUT_NAMES == set(b) - INPUT_NAMES, path
        for k in a:
            if k not in INPUT_NAMES:
                same_content(a[k], b[k], f"{path}.{k}", skip)
    elif isinstance(a, list):
        assert isinstance(b, list) and len(a) == len(b), path
        for i, (x, y) in enumerate(zip(a, b)):
            same_content(x, y, f"{path}[{i}]", skip)
    elif isinstance(a, float) or isinstance(b, float):
        assert a == b or (math.isnan(a) and math.isnan(b)), f"{path}: {a!r} != {b!r}"
    else:
        assert a == b, f"{path}: {a!r} != {b!r}"


@pytest.fixture(scope="module")
def frame():
    return models.frame(4, 3, 2, seed=7)


def test_six_dof_model_about_a_node_matches_the_program(frame, batch_exe, tmp_path):
    M, K, xyz = frame
    for unit in ("kg", "lbm"):
        # as in the files: the mass one triangle, the stiffness whole
        r = quorvel.mass_properties(sp.tril(M), K, node=5, mass_unit=unit)
        models.write_matrix_market(tmp_path / "M.mtx", M, symmetric=True)
        models.write_matrix_market(tmp_path / "K.mtx", K, symmetric=False)
        status, expected, err = run_batch(batch_exe, ["--mass", str(tmp_path / "M.mtx"),
                                                      "--stiffness", str(tmp_path / "K.mtx"),
                                                      "--node", "5", "--mass-unit", unit])
        assert status == 0, err
        same_content(r.json, expected)
        assert r.model.mass_file == "M" and r.model.stiffness_file == "K"
    # and the figures are the model's: the geometry's rigid-body mass, in lbm
    G = models.geometric_rigid_mass(M, xyz, 5) / 386.0
    np.testing.assert_allclose(r.rigid_body_mass_matrix, G, rtol=0, atol=1e-11 * np.abs(G).max())


def test_the_iterative_engine_gives_the_geometrys_rigid_body_mass(frame):
    """engine="iterative" (CG with multigrid, in a build with PETSc) gives the rigid-body mass the
    geometry gives, as the direct engine does; "auto" on a model this small runs the direct one."""
    M, K, xyz = frame
    coordinates = {k + 1: tuple(p) for k, p in enumerate(xyz)}
    G = models.geometric_rigid_mass(M, xyz, 5)
    scale = np.sqrt(np.outer(np.diag(G), np.diag(G)))
    auto = quorvel.mass_properties(M, K, node=5, coordinates=coordinates)
    assert auto.model.engine == "sparse"
    try:
        r = quorvel.mass_properties(M, K, node=5, coordinates=coordinates, engine="iterative")
    except quorvel.InputError as e:
        if "no iterative engine" not in str(e):
            raise
        pytest.skip(str(e))
    assert r.model.engine == "iterative"
    assert np.abs(r.rigid_body_mass_matrix - G).max() < 1e-9 * scale.max()
    assert (np.abs(r.rigid_body_mass_matrix - auto.rigid_body_mass_matrix) < 1e-9 * scale).all()


def test_the_result_holds_the_report_as_arrays(frame):
    M, K, _ = frame
    r = quorvel.mass_properties(M, K, node=1)
    assert r.rigid_body_mass_matrix.shape == (6, 6)
    assert r.inertia_about_cg.shape == (3, 3) and r.principal_axes.shape == (3, 3)
    assert r.principal_moments.shape == (3,)
    assert r.radii_of_gyration.about_cg_axes.shape == (3,)
    np.testing.assert_array_equal(r.rigid_body_mass_matrix, r.json["rigid_body_mass_matrix"])
    assert r.masses.x == r.json["masses"]["x"] == r.rigid_body_mass_matrix[0, 0]
    assert r.centre_of_gravity.z == r.json["centre_of_gravity"]["z"]
    keys = [c.key for c in r.checks]
    assert keys == [c["key"] for c in r.json["checks"]] and "rigid_body_stiffness" in keys
    c = r.checks[keys.index("rigid_body_stiffness")]
    assert c.value < c.limit and not c.warning and c.bound == "upper"
    assert r.warnings == 0 and r.notes == []


def test_numpy_numbers_are_taken_as_python_numbers(frame):
    M, K, xyz = frame
    same_content(quorvel.mass_properties(M, K, node=np.int32(5)).json,
                 quorvel.mass_properties(M, K, node=5).json)
    nodes = {k + 1: tuple(p) for k, p in enumerate(xyz)}
    about = [quorvel.mass_properties(M, K, coordinates=nodes, ref_point=p, method="geometry").json
             for p in (np.array([1, 2, 3]), [np.float32(1), 2.0, np.int64(3)], (1.0, 2.0, 3.0))]
    same_content(about[0], about[2])
    same_content(about[1], about[2])


def test_every_matrix_form_gives_the_same_figures(frame):
    M, K, _ = frame
    reference = quorvel.mass_properties(M, K, node=3).json
    forms = {
        "csc": lambda A: A.tocsc(),
        "coo": lambda A: A.tocoo(),
        "csr array": lambda A: sp.csr_array(A),
        "upper triangle": lambda A: sp.triu(A, format="csr"),
        "lower triangle": lambda A: sp.tril(A, format="coo"),
        "dense": lambda A: A.toarray(),
        "dense upper triangle": lambda A: np.triu(A.toarray()),
    }
    # One triangle and both differ only in what the symmetry checks say of the storage.
    storage = {"checks[0].detail", "checks[1].detail"}
    for name, form in forms.items():
        r = quorvel.mass_properties(form(M), form(K), node=3)
        skip = {f"{name}.{c}" for c in storage} if "triangle" in name else ()
        same_content(r.json, reference, name, skip)
        if skip:
            assert [c.detail for c in r.checks[:2]] == ["stored as one triangle"] * 2
    # the forms are told apart in the report only by their names (M as K: its checks fail)
    r = quorvel.mass_properties(sp.triu(M), M.toarray(), node=3, checks="ignore")
    assert r.model.mass_format == f"scipy.sparse coo_matrix, {M.shape[0]} x {M.shape[0]}, one triangle"
    assert r.model.stiffness_format == f"NumPy array, {M.shape[0]} x {M.shape[0]}"


def test_modal_grids_are_taken_as_the_program_takes_them(frame, batch_exe, tmp_path):
    # Nodes 20 to 24 and 3 declared modal grids: their rows of the geometric motions are zero, so
    # the geometric method leaves their mass out, and the support chosen is of other nodes.
    M, K, xyz = frame
    nodes = {k + 1: tuple(p) for k, p in enumerate(xyz)}
    models.write_matrix_market(tmp_path / "M.mtx", M, symmetric=True)
    models.write_matrix_market(tmp_path / "K.mtx", K, symmetric=False)
    (tmp_path / "nodes.txt").write_text(
        "".join(f"{label} {x!r} {y!r} {z!r}\n" for label, (x, y, z) in nodes.items()))
    files = ["--mass", str(tmp_path / "M.mtx"), "--stiffness", str(tmp_path / "K.mtx"),
             "--coordinates", str(tmp_path / "nodes.txt"), "--ref-node", "1"]
    r = quorvel.mass_properties(sp.tril(M), K, coordinates=nodes, ref_node=1,
                                modal_grids=[range(20, 25), 3], checks="ignore")
    status, expected, err = run_batch(batch_exe, files + ["--modal-grids", "20-24,3"])
    assert status in (0, 3), err
    same_content(r.json, expected)
    assert not any(part.split(":")[0] in {"3", "20", "21", "22", "23", "24"}
                   for part in r.model.support.split(","))
    # The mass along x that D^T M D takes: 1^T M 1 over the Tx dofs of the other nodes.
    tx = np.arange(0, M.shape[0], 6)
    kept = np.array([k // 6 + 1 not in {3, 20, 21, 22, 23, 24} for k in tx], dtype=float)
    Mxx = M.toarray()[np.ix_(tx, tx)]
    G = np.array(r.json["geometric_rigid_body_mass_matrix"])
    assert G[0, 0] == pytest.approx(kept @ Mxx @ kept, rel=1e-12)
    assert G[0, 0] < np.ones(len(tx)) @ Mxx @ np.ones(len(tx)) * (1 - 1e-3)


def test_solid_model_with_coordinates_and_dof_map_matches_the_program(batch_exe, tmp_path):
    deck, nodes = models.block_deck()
    if models.solve_deck(str(tmp_path), deck) is None:
        pytest.skip("ccx (Debian package calculix-ccx) is not installed")
    dofs = models.read_solver_dofs(tmp_path / "job.dof")
    n = len(dofs)
    M = models.read_solver_matrix(tmp_path / "job.mas", n)
    K = models.read_solver_matrix(tmp_path / "job.sti", n)
    files = ["--mass", str(tmp_path / "job.mas"), "--stiffness", str(tmp_path / "job.sti"),
             "--coordinates", str(tmp_path / "job.inp")]
    xyz_rows = np.array([[label, *p] for label, p in nodes.items()])
    cases = [  # (module arguments, the program's)
        (dict(coordinates=nodes, ref_point=(1.0, 2.0, 3.0)), ["--ref-point", "1,2,3"]),
        (dict(coordinates=xyz_rows, ref_node=17, support="17:123,27:23,57:3"),
         ["--ref-node", "17", "--support", "17:123,27:23,57:3"]),
        (dict(coordinates=str(tmp_path / "job.inp"), ref_node=47, method="geometry"),
         ["--ref-node", "47", "--method", "geometry"]),
    ]
    for kwargs, options in cases:
        r = quorvel.mass_properties(M, K, dof_map=dofs, **kwargs)
        status, expected, err = run_batch(batch_exe, files + options)
        assert status == 0, err
        same_content(r.json, expected, str(options))
        # the block's mass: 1.5 x 0.5 x 0.25 of density 2700
        assert r.masses.average == pytest.approx(2700 * 1.5 * 0.5 * 0.25, rel=1e-9)
    assert r.model.method == "geometry" and r.model.nodes == len(nodes)
    # a dof map read from a file names that file; the figures are the same
    r = quorvel.mass_properties(M, K, dof_map=tmp_path / "job.dof", coordinates=nodes,
                                ref_point=(1, 2, 3))
    same_content(r.json, run_batch(batch_exe, files + ["--ref-point", "1,2,3"])[1])


def test_a_bulk_data_deck_as_dof_map_and_coordinates_matches_the_program(batch_exe, tmp_path):
    # Six grids on a ring of radius 2 in a cylindrical frame whose axis is basic x, at x = 0.5,
    # defined after the grids: a point mass of 2 on each grid's translations, the matrix in the
    # deck's g-set order. Mass 12, centre of gravity (0.5, 0, 0), about it Ixx = 48 and
    # Iyy = Izz = 24.
    deck = tmp_path / "ring.bdf"
    deck.write_text("$ ring\n" + "".join(f"GRID,{11 + k},1,2.,{60 * k}.,.5\n" for k in range(6))
                    + "CORD2C  1               0.      0.      0.      1.      0.      0.\n"
                    + "        0.      1.      0.\n")
    n = 36
    diagonal = np.zeros(n)
    for g in range(6):
        diagonal[6 * g:6 * g + 3] = 2.0
    M = sp.diags(diagonal).tocoo()
    models.write_matrix_market(tmp_path / "M.mtx", M, symmetric=True)
    r = quorvel.mass_properties(M, None, dof_map=deck, coordinates=str(deck), ref_point=(0, 0, 0),
                                method="geometry")
    status, expected, err = run_batch(batch_exe, ["--mass", str(tmp_path / "M.mtx"), "--dof-map",
                                                  str(deck), "--coordinates", str(deck),
                                                  "--ref-point", "0,0,0", "--method", "geometry"])
    assert status == 0, err
    same_content(r.json, expected)
    assert r.masses.average == pytest.approx(12.0, rel=1e-14)
    np.testing.assert_allclose(r.json["inertia_about_cg"], np.diag([48.0, 24.0, 24.0]), rtol=0,
                               atol=1e-12)


def test_weight_view_of_a_turned_anisotropic_mass():
    """One beam of length 2 along x: 1 on node 1's translations; on node 2 a mass of 5, 3, 2
    along the x, y, z axes turned by R about z (cosine 0.8, sine 0.6), rotary inertia 0.5. The
    principal mass axes are R, the masses 6, 4, 3; node 2 lies at R^T (2, 0, 0) = (1.6, -1.2, 0)
    in them. By hand: row x (y = 5 (-1.2) / 6, z = 0), row y (x = 3 (1.6) / 4, z = 0), row z
    (x = 2 (1.6) / 3, y = 2 (-1.2) / 3), each row's own coordinate the mass-weighted mean of the
    other two rows'; I(S) direction by direction about each centre, plus 0.5 on the diagonal."""
    R = np.array([[0.8, -0.6, 0.0], [0.6, 0.8, 0.0], [0.0, 0.0, 1.0]])
    K = models._beam(2.1e11, 1e-2, 8.1e10, 2e-4, 1e-4, 2.0, 0)
    M = np.zeros((12, 12))
    M[0:3, 0:3] = np.eye(3)
    M[6:9, 6:9] = R @ np.diag([5.0, 3.0, 2.0]) @ R.T
    M[9:12, 9:12] = 0.5 * np.eye(3)
    # the coupled translational masses are what the coupling check flags
    r = quorvel.mass_properties(M, K, node=1, checks="ignore")
    w = r.weight_view
    assert w.mass_matrix == "rigid_body_mass_matrix"
    np.testing.assert_allclose(w.mass_axes, R, rtol=0, atol=1e-12)
    np.testing.assert_allclose(w.masses, [6, 4, 3], rtol=0, atol=1e-12)
    cg = [[8 / 7, -1, 0], [1.2, -14 / 15, 0], [3.2 / 3, -0.8, 0]]
    np.testing.assert_allclose(w.centre_of_gravity, cg, rtol=0, atol=1e-12)
    inertia = [[1.46, -1.28, 0], [-1.28, 0.5 + 15.36 / 9, 0], [0, 0, 3.62]]
    np.testing.assert_allclose(w.inertia, inertia, rtol=0, atol=1e-11)
    # I(Q): the products of I(S) are the negatives of the tensor's; Q's columns its axes
    tensor = np.array(inertia) * (2 * np.eye(3) - 1)
    np.testing.assert_allclose(w.principal_inertias, np.linalg.eigvalsh(tensor), rtol=0, atol=1e-11)
    np.testing.assert_allclose(tensor @ w.principal_axes, w.principal_axes * w.principal_inertias,
                               rtol=0, atol=1e-11)


def test_float32_values_are_computed_on_in_double_with_single_precisions_limits():
    # The frame in float32 is a sound model whose values carry 7 digits: its rigid-body forces
    # and the methods' difference lie at single precision's round-off, above double's limits.
    M, K, xyz = models.frame(3, 3, 2)
    coordinates = {k + 1: tuple(p) for k, p in enumerate(xyz)}
    single = quorvel.mass_properties(M.astype(np.float32), K.astype(np.float32), ref_point=(0, 0, 0),
                                     coordinates=coordinates)
    assert single.warnings == 0
    assert "of float32" in single.model.mass_format
    assert any("single precision" in note for note in single.notes), single.notes
    limits = {c.key: c.limit for c in single.checks}
    assert limits["grounding"] == 100 * 2.0**-24 and limits["methods_agree"] == 1000 * 2.0**-24
    double = quorvel.mass_properties(M, K, ref_point=(0, 0, 0), coordinates=coordinates)
    assert {c.key: c.limit for c in double.checks}["grounding"] == 1e-8 and not double.notes
    # the figures are those of the rounded values, to their precision
    np.testing.assert_allclose(single.rigid_body_mass_matrix, double.rigid_body_mass_matrix,
                               rtol=1e-5, atol=1e-5 * np.abs(double.rigid_body_mass_matrix).max())
