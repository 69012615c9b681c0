#!/usr/bin/env python3
"""Compares a quorvel-batch JSON result with an example's expected figures.

usage: check_example.py RESULT.json EXPECTED.json

EXPECTED holds "tolerance", optionally "tolerance_of" (a tolerance by top-level key) and
"values": a tree of JSON keys of the result. A number or a
nested list of numbers matches when every element lies within tolerance times the largest
magnitude of that expected entry (so an entry of zeros must be exact); any
other value must be equal. Prints every mismatch and exits 1 when there is one.
"""
import json
import sys


def flatten(v):
    if isinstance(v, list):
        for x in v:
            yield from flatten(x)
    else:
        yield v


def shape(v):
    return [shape(x) for x in v] if isinstance(v, list) else None


def compare(path, got, want, tol, errors):
    if isinstance(want, dict):
        if not isinstance(got, dict):
            errors.append(f"{path}: expected an object, found {got!r}")
            return
        for key, sub in want.items():
            if key not in got:
                errors.append(f"{path}.{key}: missing")
            else:
                compare(f"{path}.{key}", got[key], sub, tol, errors)
        return
    numeric = all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in flatten(want))
    if not numeric:
        if got != want:
            errors.append(f"{path}: expected {want!r}, found {got!r}")
        return
    if shape(got) != shape(want):
        errors.append(f"{path}: expected the shape of {want!r}, found {got!r}")
        return
    scale = max((abs(x) for x in flatten(want)), default=0.0)
    for g, w in zip(flatten(got), flatten(want)):
        if not isinstance(g, (int, float)) or isinstance(g, bool):
            errors.append(f"{path}: expected numbers, found {got!r}")
            return
        limit = tol * scale
        if abs(g - w) > limit:
            errors.append(f"{path}: {g!r} differs from {w!r} by {abs(g - w):.3g}, "
                          f"more than {limit:.3g}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    with open(sys.argv[1]) as f:
        result = json.load(f)
    with open(sys.argv[2]) as f:
        expected = json.load(f)
    errors = []
    own = expected.get("tolerance_of", {})
    for key, want in expected["values"].items():
        tol = float(own.get(key, expected["tolerance"]))
        compare("result", {key: result[key]} if key in result else {}, {key: want}, tol, errors)
    for e in errors:
        print(e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
