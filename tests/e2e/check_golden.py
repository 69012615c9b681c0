#!/usr/bin/env python3
"""Checks that the committed golden files are exactly what golden/write_golden.py writes.

The generator runs into a temporary folder; every file it writes must equal the committed one
byte for byte, and every committed file must be one it writes, so that no expected output can
be replaced by captured program output unnoticed.
"""
import os
import subprocess
import sys
import tempfile

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'golden')
GENERATOR = 'write_golden.py'


def files_below(top):
    found = set()
    for folder, dirs, names in os.walk(top):
        dirs[:] = [d for d in dirs if d != '__pycache__']
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), top))
    return found


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def main():
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, os.path.join(GOLDEN, GENERATOR), out], check=True)
        written = files_below(out)
        committed = files_below(GOLDEN) - {GENERATOR}
        problems = [] if written else ['%s wrote no files' % GENERATOR]
        problems += ['%s is committed but not written by %s' % (name, GENERATOR)
                     for name in sorted(committed - written)]
        problems += ['%s is written by %s but not committed' % (name, GENERATOR)
                     for name in sorted(written - committed)]
        problems += ['%s differs from what %s writes' % (name, GENERATOR)
                     for name in sorted(written & committed)
                     if read(os.path.join(out, name)) != read(os.path.join(GOLDEN, name))]
    for p in problems:
        print(p)
    print('%d golden files written, %d committed, %d problems' %
          (len(written), len(committed), len(problems)))
    return 1 if problems else 0


sys.exit(main())
