"""The picture of the model (quorvel-batch --vtk, the module's vtk=), read back with meshio, an
independent VTK reader, and its fields held to closed forms: the nodes' masses are their point
masses, a spring to the ground shows at its node, a hinge moves one side only."""

import os
import subprocess

import numpy as np
import pytest
import scipy.sparse as sp

import models
import quorvel
from conftest import run_batch

meshio = pytest.importorskip("meshio")


def write_model(folder, M, K, xyz):
    models.write_matrix_market(folder / "M.mtx", M, symmetric=True)
    models.write_matrix_market(folder / "K.mtx", K, symmetric=True)
    with open(folder / "nodes.txt", "w") as f:
        for k, x in enumerate(xyz):
            f.write(f"{k + 1} {x[0]!r} {x[1]!r} {x[2]!r}\n")
    return ["--mass", str(folder / "M.mtx"), "--stiffness", str(folder / "K.mtx"),
            "--coordinates", str(folder / "nodes.txt")]


def read_vtu(path):
    """The nodes' labels, positions and point data, ordered by label."""
    mesh = meshio.read(path)
    labels = np.asarray(mesh.point_data["node"]).astype(np.int64).ravel()
    order = np.argsort(labels)
    data = {name: np.asarray(v)[order] for name, v in mesh.point_data.items()}
    return labels[order], mesh.points[order], data


def grounded_frame(node, component, ks):
    """The frame of 12 nodes with a spring of stiffness ks from dof `component` (0-based) of
    `node` to the ground."""
    M, K, xyz = models.frame(3, 2, 2)
    K = K.tolil()
    K[6 * (node - 1) + component, 6 * (node - 1) + component] += ks
    return M, K.tocsr(), xyz


def test_a_spring_to_the_ground_shows_at_its_node(batch_exe, tmp_path):
    node, ks = 7, 3e6
    M, K, xyz = grounded_frame(node, 2, ks)
    vtu = tmp_path / "model.vtu"
    status, report, err = run_batch(batch_exe, write_model(tmp_path, M, K, xyz) +
                                    ["--node", "1", "--vtk", str(vtu)])
    assert status == 3, err  # the grounding check fails
    labels, points, data = read_vtu(vtu)
    assert list(labels) == list(range(1, 13))
    np.testing.assert_array_equal(points, xyz)
    assert set(data) == {"node", "mass", "grounding", "rigid_motion_error"}

    # K D at the spring: ks times the rigid row of (node, Tz), each motion scaled by max|K| and
    # its largest displacement; the reference point is node 1, at the origin.
    d = xyz - xyz[0]
    tz_row = np.array([0, 0, 1, d[node - 1, 1], -d[node - 1, 0], 0])
    largest = np.array([1, 1, 1] + [max(1.0, np.abs(d[:, [1, 2]]).max()),
                                    max(1.0, np.abs(d[:, [0, 2]]).max()),
                                    max(1.0, np.abs(d[:, [0, 1]]).max())])
    expected = np.max(np.abs(ks * tz_row) / (abs(K).max() * largest))
    grounding = data["grounding"]
    assert np.argmax(grounding) == node - 1
    assert grounding[node - 1] == pytest.approx(expected, rel=1e-9)
    listed = {g["node"]: g["value"] for g in report["grounding"]}
    assert grounding[node - 1] == listed[node]
    others = np.delete(grounding, node - 1)
    assert others.max() < 1e-3 * grounding[node - 1]

    # The nodes' masses add up to the model's mass; the largest deviation of T from D is the
    # rigid-motion check's figure.
    assert data["mass"].sum() == pytest.approx(report["masses"]["average"], rel=1e-12)
    check = next(c for c in report["checks"] if c["key"] == "rigid_motion")
    assert data["rigid_motion_error"].max() == pytest.approx(check["value"], rel=1e-12)


def test_each_node_carries_its_point_mass(batch_exe, tmp_path):
    """A frame of point masses, D^T M D: each node's share is its own point mass."""
    M, K, xyz = models.frame(3, 2, 2, seed=4)
    vtu = tmp_path / "model.vtu"
    status, report, err = run_batch(batch_exe, write_model(tmp_path, M, K, xyz) +
                                    ["--method", "geometry", "--ref-node", "1", "--vtk", str(vtu)])
    assert status == 0, err
    labels, _, data = read_vtu(vtu)
    assert set(data) == {"node", "mass", "grounding"}  # no T, no deviation of it
    point_masses = M.diagonal()[0::6]
    np.testing.assert_allclose(data["mass"], point_masses, rtol=1e-13)
    assert data["mass"].sum() == pytest.approx(point_masses.sum(), rel=1e-13)
    assert data["grounding"].max() < 1e-8  # free


def hinged_chain():
    """Nodes 1-3 and 4-6 on the x axis, each a chain of beams, nodes 3 and 4 both at x = 2 and
    joined in every dof but Rz: a hinge about z through (2, 0, 0)."""
    xyz = np.array([[0.0, 0, 0], [1, 0, 0], [2, 0, 0], [2, 0, 0], [3, 0, 0], [4, 0, 0]])
    n = 6 * len(xyz)
    K = np.zeros((n, n))
    beam = models._beam(2.1e11, 1e-2, 8.1e10, 2e-4, 1e-4, 1.0, 0)
    for a, b in [(1, 2), (2, 3), (4, 5), (5, 6)]:
        dofs = np.r_[6 * (a - 1):6 * a, 6 * (b - 1):6 * b]
        K[np.ix_(dofs, dofs)] += beam
    for c in range(5):  # Tx Ty Tz Rx Ry
        i, j = 12 + c, 18 + c
        K[i, i] += 1e10
        K[j, j] += 1e10
        K[i, j] -= 1e10
        K[j, i] -= 1e10
    M = np.diag(np.tile([10.0, 10, 10, 1e-2, 1e-2, 1e-2], len(xyz)))
    return sp.csr_matrix(M), sp.csr_matrix(K), xyz


def check_hinge_motion(path):
    labels, points, data = read_vtu(path)
    assert set(data) == {"node", "mechanism"}
    motion = data["mechanism"]
    # Part 1-3 stays (node 4 too: it lies on the hinge); 5 and 6 turn about it, e_z x (x - h),
    # the farthest moving by 1.
    turning = np.cross([0, 0, 1], points - [2, 0, 0])
    expected = np.where(labels[:, None] > 4, turning / 2.0, 0.0)
    np.testing.assert_allclose(motion, expected, atol=1e-6)


def test_a_hinge_is_drawn_though_the_run_fails(batch_exe, tmp_path):
    M, K, xyz = hinged_chain()
    vtu, report = tmp_path / "model.vtu", tmp_path / "report.txt"
    p = subprocess.run([batch_exe, *write_model(tmp_path, M, K, xyz), "--node", "1",
                        "--vtk", str(vtu), "--report", str(report)], capture_output=True, text=True)
    assert p.returncode == 1
    assert "a mechanism moves" in p.stderr and p.stderr.count("\n") == 1
    assert not report.exists()  # the picture is the failed run's one output
    check_hinge_motion(vtu)
    # Without --vtk, the same message and status.
    q = subprocess.run([batch_exe, *write_model(tmp_path, M, K, xyz), "--node", "1"],
                       capture_output=True, text=True)
    assert (q.returncode, q.stderr) == (p.returncode, p.stderr)


def test_the_module_writes_the_same_picture(batch_exe, tmp_path):
    M, K, xyz = grounded_frame(7, 2, 3e6)
    by_program = tmp_path / "program.vtu"
    run_batch(batch_exe, write_model(tmp_path, M, K, xyz) + ["--node", "1", "--vtk",
                                                             str(by_program)])
    by_module = tmp_path / "module.vtu"
    nodes = {k + 1: tuple(x) for k, x in enumerate(xyz)}
    quorvel.mass_properties(M, K, node=1, coordinates=nodes, vtk=by_module, checks="ignore")
    _, _, a = read_vtu(by_program)
    _, _, b = read_vtu(by_module)
    assert set(a) == set(b)
    for name in a:
        np.testing.assert_allclose(b[name], a[name], rtol=1e-12, atol=0)

    hinge = tmp_path / "hinge.vtu"
    M, K, xyz = hinged_chain()
    with pytest.raises(quorvel.ModelError, match="a mechanism moves"):
        quorvel.mass_properties(M, K, node=1, coordinates={k + 1: tuple(x) for k, x in
                                                         enumerate(xyz)}, vtk=hinge)
    check_hinge_motion(hinge)
    with pytest.raises(quorvel.InputError, match="coordinates"):
        quorvel.mass_properties(M, K, node=1, vtk=hinge)


def test_the_picture_never_overwrites_an_input(batch_exe, tmp_path):
    M, K, xyz = models.frame(2, 2, 1)
    args = write_model(tmp_path, M, K, xyz)
    nodes = tmp_path / "nodes.txt"
    before = nodes.read_bytes()
    p = subprocess.run([batch_exe, *args, "--node", "1", "--vtk", str(nodes)],
                       capture_output=True, text=True)
    assert p.returncode == 2 and "--vtk" in p.stderr and "output would overwrite it" in p.stderr
    with pytest.raises(quorvel.InputError, match="the picture would overwrite it"):
        quorvel.mass_properties(M, K, node=1, coordinates=str(nodes), vtk=nodes)
    with pytest.raises(quorvel.InputError, match="the picture would overwrite it"):
        quorvel.mass_properties(str(tmp_path / "M.mtx"), str(tmp_path / "K.mtx"), node=1,
                                coordinates=str(nodes), vtk=tmp_path / "K.mtx")
    assert nodes.read_bytes() == before
    # Without coordinates there is nothing to draw.
    p = subprocess.run([batch_exe, *args[:4], "--node", "1", "--vtk", str(tmp_path / "a.vtu")],
                       capture_output=True, text=True)
    assert p.returncode == 2 and "give --coordinates" in p.stderr


def test_a_decks_bricks_are_drawn_as_hexahedra(batch_exe, tmp_path):
    # The deck's 3 x 2 x 2 bricks become VTK hexahedra whose corners are the deck's, in its order
    # (VTK's hexahedron numbers its corners as the solver numbers a brick's); every node is a
    # corner of some brick, so no node is left as a vertex.
    deck, nodes = models.block_deck()
    if models.solve_deck(str(tmp_path), deck) is None:
        pytest.skip("ccx (Debian package calculix-ccx) is not installed")
    out = tmp_path / "block.vtu"
    p = subprocess.run([batch_exe, "--mass", str(tmp_path / "job.mas"),
                        "--stiffness", str(tmp_path / "job.sti"),
                        "--coordinates", str(tmp_path / "job.inp"), "--ref-point", "0,0,0",
                        "--vtk", str(out), "--report", str(tmp_path / "r.txt")],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    mesh = meshio.read(out)
    assert [block.type for block in mesh.cells] == ["hexahedron"]
    labels = np.asarray(mesh.point_data["node"]).astype(np.int64).ravel()
    drawn = [[int(labels[i]) for i in cell] for cell in mesh.cells[0].data]
    bricks = [[int(v) for v in line.split(",")[1:]] for line in deck.splitlines()
              if line[:1].isdigit() and line.count(",") == 8]
    assert drawn == bricks and len(bricks) == 12
    # The bricks' volumes from the drawn points add up to the block's, 1.5 x 0.5 x 0.25.
    volume = 0.0
    for cell in mesh.cells[0].data:
        x = mesh.points[cell]
        volume += np.prod(x.max(axis=0) - x.min(axis=0))
    assert volume == pytest.approx(1.5 * 0.5 * 0.25, rel=1e-12)
