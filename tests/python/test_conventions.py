"""What a result says at a glance and how its figures are laid out: repr, axes as columns, units."""

import numpy as np
import pytest

import models
import quorvel

M, K, XYZ = models.frame(3, 2, 2)


def test_repr_shows_the_figures_an_engineer_looks_at():
    r = quorvel.mass_properties(M, K, node=1)
    cg = r.centre_of_gravity
    expected = (f"Result(mass={r.masses.average:.6g}, centre_of_gravity=({cg.x:.6g}, {cg.y:.6g}, "
                f"{cg.z:.6g}) about node 1, principal_moments=("
                + ", ".join(f"{v:.6g}" for v in r.principal_moments)
                + f"), all {len(r.checks)} checks passed)")
    assert repr(r) == expected
    grounded = K.tolil()
    grounded[6, 6] += 1e3 * K[6, 6]
    failed = quorvel.mass_properties(M, grounded.tocsr(), node=1, checks="ignore")
    keys = [c.key for c in failed.checks if c.warning]
    assert keys and repr(failed).endswith(
        f"{len(keys)} of {len(failed.checks)} checks failed: {', '.join(keys)})")


def test_principal_axes_are_columns_as_numpy_gives_eigenvectors():
    r = quorvel.mass_properties(M, K, node=1)
    P, moments, inertia = r.principal_axes, r.principal_moments, r.inertia_about_cg
    np.testing.assert_allclose(inertia @ P, P * moments, rtol=0, atol=1e-9 * np.abs(moments).max())
    np.testing.assert_allclose(P.T @ P, np.eye(3), rtol=0, atol=1e-12)
    np.testing.assert_array_equal(P, np.array(r.json["principal_axes"]).T)  # the JSON: rows


@pytest.mark.parametrize("units, mass, length, inertia", [
    ("SI", "kg", "m", "kg m^2"), ("mm-t-s", "t", "mm", "t mm^2"),
    ("in-lbf-s", "lbf s^2/in", "in", "lbf s^2 in")])
def test_units_label_the_figures_without_converting_them(units, mass, length, inertia):
    plain = quorvel.mass_properties(M, K, node=1)
    labelled = quorvel.mass_properties(M, K, node=1, units=units)
    assert plain.model.units is None and plain.model.mass_unit is None
    u = labelled.model.units
    assert (u.system, u.mass, u.length, u.inertia) == (units, mass, length, inertia)
    np.testing.assert_array_equal(labelled.rigid_body_mass_matrix, plain.rigid_body_mass_matrix)


@pytest.mark.parametrize("options, error, message", [
    (dict(units="cgs"), quorvel.InputError,
     "units: expected 'SI', 'mm-t-s' or 'in-lbf-s', found 'cgs'"),
    (dict(units=1), quorvel.InputTypeError,
     "units: expected 'SI', 'mm-t-s' or 'in-lbf-s', found 1"),
    (dict(units="mm-t-s", mass_unit="kg"), quorvel.InputError,
     "mass_unit='kg' is not the mass unit of units='mm-t-s'"),
])
def test_units_that_cannot_be_are_refused(options, error, message):
    with pytest.raises(error) as refused:
        quorvel.mass_properties(M, K, node=1, **options)
    assert str(refused.value) == message


def test_the_type_hints_name_every_argument_of_the_functions():
    import ast
    import inspect
    stub = ast.parse(open(quorvel.__file__ + "i").read())
    hinted = {}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            hinted.setdefault(node.name, set()).update(a.arg for a in node.args.args)
    for name in ("mass_properties", "compare", "read_op4"):
        assert hinted[name] == set(inspect.signature(getattr(quorvel, name)).parameters), name
    assert {n.name for n in stub.body if isinstance(n, ast.ClassDef)} >= set(quorvel.__all__) - set(
        hinted)


@pytest.mark.parametrize("call, message", [
    (lambda: quorvel.mass_properties(np.eye(9), np.eye(9), node=1),
     "the model has 9 dofs, not a multiple of 6 (six dofs a node): dof_map names the node and "
     "component of each"),
    (lambda: quorvel.mass_properties(M, K, ref_point=(0, 0, 0), support="1:12",
                                     coordinates={k + 1: tuple(p) for k, p in enumerate(XYZ)}),
     "support expects nodes and components such as '12:123,40:23,77:3' (six components, 1 to 3), "
     "not '1:12'"),
])
def test_the_librarys_refusals_name_the_arguments_not_the_programs_options(call, message):
    with pytest.raises(quorvel.InputError) as refused:
        call()
    assert str(refused.value) == message
