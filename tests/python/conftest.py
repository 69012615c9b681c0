"""Shared by the module's tests: the quorvel-batch program they compare with, and running it."""

import json
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))  # models.py

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def batch_exe():
    """The built quorvel-batch (QUORVEL_BATCH, which the CTest run sets, or the release build)."""
    exe = os.environ.get("QUORVEL_BATCH") or os.path.join(ROOT, "build/release/src/batch/quorvel-batch")
    if not os.access(exe, os.X_OK):
        pytest.fail(f"quorvel-batch not found at {exe}: build it or set QUORVEL_BATCH")
    return exe


def run_batch(exe, args):
    """quorvel-batch with `args` and --json -: (exit status, JSON dict or None, stderr)."""
    p = subprocess.run([exe, *args, "--json", "-"], capture_output=True, text=True)
    return p.returncode, json.loads(p.stdout) if p.stdout else None, p.stderr
