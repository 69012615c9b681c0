"""Ctrl-C during a long factorisation: KeyboardInterrupt at once, no computation left behind, and
the interpreter goes on computing."""

import os
import signal
import subprocess
import sys
import textwrap
import time

from conftest import wait_for_child

SCRIPT = textwrap.dedent("""
    import os, sys, time
    import numpy as np
    import models, quorvel

    def children():
        mine = str(os.getpid())
        found = []
        for p in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{p}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[1] == mine:
                        found.append(p)
            except OSError:
                pass
        return found

    np.ones((400, 400)) @ np.ones((400, 400))  # the BLAS threads are up before the fork
    M, K, _ = models.frame(26, 26, 25)  # about 10^5 dofs: seconds of factorisation
    print("ready", flush=True)
    start = time.monotonic()
    try:
        quorvel.mass_properties(M, K, node=1)
        print("finished", time.monotonic() - start, flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    print("children", len(children()), flush=True)
    m, k, _ = models.frame(2, 2, 2)
    print("next", quorvel.mass_properties(m, k, node=1).masses.x, flush=True)
""")


def test_ctrl_c_stops_a_long_factorisation_at_once():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(__file__)] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    p = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert p.stdout.readline().strip() == "ready", p.stderr.read()
        # Ctrl-C once the computing child is there: the interrupt must reach a running child
        child = wait_for_child(p.pid)
        time.sleep(0.2)  # into the factorisation
        with open(f"/proc/{child}/stat") as f:
            assert f.read().rsplit(")", 1)[1].split()[0] != "Z", "the child ended before Ctrl-C"
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    lines = dict(line.split(" ", 1) for line in out.splitlines())
    assert "finished" not in lines, "the model is too small: the run ended before Ctrl-C"
    assert "interrupted" in lines, out + err
    assert float(lines["interrupted"]) - sent < 0.5  # seconds
    assert lines["children"] == "0"  # the computing child is killed and reaped
    assert not os.path.exists(f"/proc/{child}")
    assert float(lines["next"]) > 0
    assert p.returncode == 0 and "Traceback" not in err, err


def test_the_computing_child_holds_none_of_the_callers_files_open():
    import select
    import threading

    import models
    import quorvel

    M, K, _ = models.frame(20, 20, 20)
    r, w = os.pipe()
    run = threading.Thread(target=quorvel.mass_properties, args=(M, K), kwargs=dict(node=1))
    run.start()
    try:
        wait_for_child(os.getpid())  # the child is computing
        os.close(w)
        # the pipe's only writer is gone, unless the child kept a copy of it
        assert select.select([r], [], [], 2.0)[0] == [r], "the child holds the caller's pipe"
        assert run.is_alive(), "the model is too small: the run ended before the check"
    finally:
        run.join()
        os.close(r)
