"""Shared by the module's tests: the quorvel-batch program they compare with, and running it."""

import json
import os
import subprocess
import sys
import time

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


def pytest_sessionfinish(session, exitstatus):
    """A run that passed but skipped a test ends with the status QUORVEL_SKIPPED_STATUS (which
    CTest sets and shows as skipped), so that a skip is never counted as a pass."""
    status = os.environ.get("QUORVEL_SKIPPED_STATUS")
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if status and exitstatus == 0 and reporter is not None and reporter.stats.get("skipped"):
        session.exitstatus = int(status)


def child_pids(pid):
    """The pids of the processes whose parent is `pid`."""
    found = []
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{p}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(p))
        except OSError:
            pass
    return found


def wait_for_child(pid, seconds=60.0):
    """The pid of the first child of `pid` to appear, waiting at most `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        children = child_pids(pid)
        if children:
            return children[0]
        time.sleep(0.005)
    raise AssertionError(f"process {pid} started no child in {seconds} s")
