"""The computing child: it computes after the caller has used OpenMP, its end is noticed however it
ends, and want of memory is one exception whichever way it shows."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import models
import quorvel
from conftest import wait_for_child

ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [os.path.dirname(__file__)] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))


def run_script(script, seconds, env=None):
    """Runs `script` in a new interpreter, with `env` added to the environment: (exit status,
    stdout, stderr); fails the test when it takes more than `seconds`."""
    try:
        p = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                           text=True, env=dict(ENV, **(env or {})), timeout=seconds)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the script did not end in {seconds} s: {e.stdout!r} {e.stderr!r}")
    return p.returncode, p.stdout, p.stderr


def test_a_run_after_an_openmp_region_of_the_caller():
    # The caller's OpenMP team (here four threads of libgomp, which the sparse solver uses too)
    # exists before the fork; the child has none of its threads.
    status, out, err = run_script("""
        import ctypes
        import models, quorvel
        gomp = ctypes.CDLL("libgomp.so.1")
        gomp.GOMP_parallel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint,
                                       ctypes.c_uint]
        gomp.GOMP_parallel(ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p), None, 4, 0)
        M, K, _ = models.frame(12, 12, 12)
        print(quorvel.mass_properties(M, K, node=1).masses.x)
    """, 120, dict(OMP_NUM_THREADS="4"))
    assert status == 0 and float(out) > 0, err


# (signal to the child, whether another process holds the child's end of the pipe,
#  the exception, its message)
ENDS = [
    (signal.SIGKILL, False, quorvel.OutOfMemory,
     "the computation ended by signal 9 (Killed), perhaps for want of memory"),
    (signal.SIGKILL, True, quorvel.OutOfMemory,
     "the computation ended by signal 9 (Killed), perhaps for want of memory"),
    (signal.SIGSEGV, True, quorvel.EngineError,
     "the computation ended by signal 11 (Segmentation fault)"),
]


@pytest.mark.parametrize("sig, held, error, message", ENDS,
                         ids=["killed", "killed, pipe held", "crashed, pipe held"])
def test_a_child_that_dies_ends_the_call(sig, held, error, message):
    M, K, _ = models.frame(20, 20, 20)
    outcome = {}

    def call():
        try:
            outcome["result"] = quorvel.mass_properties(M, K, node=1)
        except BaseException as e:
            outcome["error"] = e

    run = threading.Thread(target=call, daemon=True)
    run.start()
    holder = None
    try:
        child = wait_for_child(os.getpid())
        if held:
            # A copy of the child's end of the pipe, as a process forked by another thread of
            # the caller at the wrong moment holds: the pipe then stays open after the child.
            def pipes():
                fds = [fd for fd in os.listdir(f"/proc/{child}/fd") if int(fd) > 2]
                return [fd for fd in fds
                        if os.readlink(f"/proc/{child}/fd/{fd}").startswith("pipe:")]
            while len(os.listdir(f"/proc/{child}/fd")) > 4:  # its other files are being closed
                pass
            [fd] = pipes()
            holder = os.open(f"/proc/{child}/fd/{fd}", os.O_WRONLY)
        os.kill(child, sig)
        run.join(20)
        assert not run.is_alive(), "the call still waits for a dead child"
    finally:
        if holder is not None:
            os.close(holder)
        run.join()
    assert "result" not in outcome, "the model is too small: the run ended before the signal"
    assert type(outcome["error"]) is error and str(outcome["error"]) == message


MEMORY = """
    import os, resource
    import models, quorvel

    def status(field):
        with open("/proc/self/status") as f:
            return [int(l.split()[1]) * 1024 for l in f if l.startswith(field + ":")][0]

    M, K, _ = models.frame(20, 20, 20)  # 48000 dofs, a factor of about 230 MB
    # the address space left to the run
    resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + {room}, resource.RLIM_INFINITY))
    try:
        quorvel.mass_properties(M, K, node=1)
        print("computed")
    except quorvel.OutOfMemory as e:
        print(type(e).__name__, e)
"""
# The limit counts address space: one thread and one arena of malloc each, and malloc's
# thresholds fixed, so that freed memory goes back and what the run takes is new address space.
MEMORY_ENV = dict(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MALLOC_ARENA_MAX="1",
                  MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="65536")


@pytest.mark.parametrize("room, messages", [
    # no room at all: the model's arrays do not fit (in their conversion or in the child), or,
    # where the libraries loaded beside the module leave the conversion room enough in address
    # space they hold already, the child's thread
    (0, ("OutOfMemory not enough memory for this model",
         "OutOfMemory the computation could not start its thread")),
    # the model fits, but not the factor
    (120 << 20, ("OutOfMemory the factor of K22 needs about ",)),
], ids=["allocation", "factor"])
def test_want_of_memory_is_one_exception(room, messages):
    status, out, err = run_script(MEMORY.format(room=room), 120, MEMORY_ENV)
    assert status == 0 and out.startswith(messages) and out.count("\n") == 1, out + err
