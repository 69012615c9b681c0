"""groups=: a groups file, a solver input deck's sets or a dict, each part's mass properties as
quorvel-batch's --groups gives them."""

import pytest

import models
import quorvel
from conftest import run_batch

M, K, XYZ = models.frame(3, 2, 2)  # nodes 1 to 12


def batch_groups(batch_exe, tmp_path, groups):
    """quorvel-batch's groups for the same model, its matrices written as Matrix Market."""
    models.write_matrix_market(tmp_path / "M.mtx", M, symmetric=True)
    models.write_matrix_market(tmp_path / "K.mtx", K, symmetric=True)
    status, report, err = run_batch(batch_exe, ["--mass", str(tmp_path / "M.mtx"), "--stiffness",
                                                str(tmp_path / "K.mtx"), "--node", "1",
                                                "--groups", groups])
    assert status == 0, err
    return report["groups"]


def chain_deck(path):
    """The frame's nodes joined by two-node elements 1-2, 2-3 ... 11-12: the first six in set
    FIRST (nodes 1 to 7), the rest in Second (7 to 12), node 7 between them."""
    lines = ["*NODE"] + [f"{k + 1}, {x}, {y}, {z}" for k, (x, y, z) in enumerate(XYZ)]
    for name, elements in (("FIRST", range(1, 7)), ("Second", range(7, 12))):
        lines.append(f"*ELEMENT, TYPE=B31, ELSET={name}")
        lines += [f"{e}, {e}, {e + 1}" for e in elements]
    path.write_text("\n".join(lines) + "\n")


def test_a_file_a_dict_and_a_deck_give_each_parts_share_as_the_program_does(batch_exe, tmp_path):
    (tmp_path / "groups.txt").write_text("first half: 1-6\nsecond half: 7-12\n")
    from_file = quorvel.mass_properties(M, K, node=1, groups=tmp_path / "groups.txt")
    parts = from_file.groups.groups
    assert [g.name for g in parts] == ["first half", "second half"]
    assert sum(g.mass for g in parts) == pytest.approx(from_file.masses.average, rel=1e-14)
    assert from_file.json["groups"] == batch_groups(batch_exe, tmp_path,
                                                    str(tmp_path / "groups.txt"))
    # The same groups as labels, inclusive ranges and range objects.
    from_dict = quorvel.mass_properties(
        M, K, node=1, groups={"first half": [1, 2, (3, 6)], "second half": [range(7, 13)]})
    assert from_dict.json["groups"] == from_file.json["groups"]

    chain_deck(tmp_path / "job.inp")
    for groups in ("job.inp", "job.inp:first"):
        from_deck = quorvel.mass_properties(M, K, node=1, groups=str(tmp_path / groups))
        assert from_deck.json["groups"] == batch_groups(batch_exe, tmp_path,
                                                        str(tmp_path / groups))
    g = from_deck.groups  # the set FIRST alone: node 7 half in it, half in no group
    assert [p.name for p in g.groups] == ["FIRST", "(in no group)"]
    assert g.shared_nodes == 1 and [p.shared_nodes for p in g.groups] == [1, 1]
    assert g.groups[0].mass_from_shared_nodes == pytest.approx(g.mass_on_shared_nodes / 2,
                                                               rel=1e-12)


@pytest.mark.parametrize("groups, error, message", [
    ({"a": [1, (2, 4)], "b": [range(3, 5)]}, quorvel.InputError,
     "groups: expected labels in no other group, found node 3 in group 'b', also in group 'a'"),
    ({}, quorvel.InputError, "groups: expected groups of nodes, found an empty dict"),
    ({"a": []}, quorvel.InputError, "groups['a']: expected the labels of the group, found none"),
    ({"a": [(5, 3)]}, quorvel.InputError,
     "groups['a']: expected node numbers, (first, last) ranges and range objects, found (5, 3), "
     "a range that runs backwards"),
    ({"a": ["1"]}, quorvel.InputTypeError,
     "groups['a']: expected a node number, an integer from 1, found '1'"),
    ({"a": "1-3"}, quorvel.InputTypeError,
     "groups['a']: expected node numbers, (first, last) ranges and range objects, found the "
     "string '1-3'"),
    ({" ": [1]}, quorvel.InputError, "groups: expected a group name that is not blank, found ' '"),
    ({1: [1]}, quorvel.InputTypeError, "groups: expected group names as strings, found 1"),
    ([("a", [1])], quorvel.InputTypeError,
     "groups: expected a groups file, a solver input deck or a dict {name: node labels}, "
     "found list"),
])
def test_groups_that_cannot_be_taken_are_refused_before_the_run(groups, error, message):
    with pytest.raises(error) as refused:
        quorvel.mass_properties(M, K, node=1, groups=groups)
    assert str(refused.value) == message


def test_a_deck_refuses_a_set_it_does_not_have_as_the_program_does(batch_exe, tmp_path):
    chain_deck(tmp_path / "job.inp")
    wing = str(tmp_path / "job.inp") + ":WING"
    with pytest.raises(quorvel.InputError) as refused:
        quorvel.mass_properties(M, K, node=1, groups=wing)
    assert str(refused.value) == f"{tmp_path / 'job.inp'}: expected the name of a set of the " \
                                 f"deck, found 'WING'"
    status, _, err = run_batch(batch_exe, ["--mass", "x", "--stiffness", "x", "--node", "1",
                                           "--groups", wing])
    assert status == 1 and str(refused.value) in err
