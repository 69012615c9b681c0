#!/usr/bin/env python3
"""Reads a JSON document with Python's json module and lists every value in it, one a line, so
that the C++ tests read quorvel-batch's JSON with a reader other than the library that writes it.

usage: json_leaves.py FILE

The file must be strict JSON: UTF-8, no NaN or Infinity, no key given twice in an object;
otherwise the script says why on standard error and exits 1. Each line is
    PATH <tab> KIND <tab> VALUE
PATH is "" for the document and "/key" or "/index" appended for each level (a '/' or '~' in a key
written "~1" or "~0", as in a JSON pointer); KIND and VALUE are
    object   the keys in their order, each as the hex of its UTF-8 bytes, joined by ','
    array    the count of elements
    number   the number as a double in Python's float.hex() form (exact)
    string   the hex of its UTF-8 bytes
    true, false, null   nothing
"""
import json
import sys


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def no_repeated_keys(pairs):
    keys = [k for k, _ in pairs]
    for k in keys:
        if keys.count(k) > 1:
            raise ValueError("key given twice in an object: " + repr(k))
    return pairs  # a list of pairs keeps the order of the keys


def hexed(text):
    return text.encode("utf-8").hex()


def pointer(key):
    return key.replace("~", "~0").replace("/", "~1")


def walk(path, value, out):
    if isinstance(value, Obj):
        out.append((path, "object", ",".join(hexed(k) for k, _ in value.pairs)))
        for k, v in value.pairs:
            walk(path + "/" + pointer(k), v, out)
    elif isinstance(value, list):
        out.append((path, "array", str(len(value))))
        for i, v in enumerate(value):
            walk(path + "/" + str(i), v, out)
    elif value is True or value is False:
        out.append((path, "true" if value else "false", ""))
    elif value is None:
        out.append((path, "null", ""))
    elif isinstance(value, (int, float)):
        out.append((path, "number", float(value).hex()))
    elif isinstance(value, str):
        out.append((path, "string", hexed(value)))
    else:
        raise ValueError("unexpected value " + repr(value))


class Obj:
    def __init__(self, pairs):
        self.pairs = no_repeated_keys(pairs)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[3])
    try:
        with open(sys.argv[1], "rb") as f:
            text = f.read().decode("utf-8")
        document = json.loads(text, object_pairs_hook=Obj, parse_constant=refuse_constant)
        out = []
        walk("", document, out)
    except ValueError as e:  # json.JSONDecodeError and UnicodeDecodeError are ValueErrors
        print("json_leaves.py: " + str(e), file=sys.stderr)
        sys.exit(1)
    sys.stdout.write("".join("%s\t%s\t%s\n" % line for line in out))


if __name__ == "__main__":
    main()
