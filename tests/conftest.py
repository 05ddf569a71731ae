"""Shared test support."""

import os
import signal
import subprocess
import sys
import textwrap
import traceback

import pytest
from hypothesis import strategies as st


# Under AddressSanitizer (make test-asan) the heap is the sanitizer's: it
# reserves terabytes of address space and dies rather than fail an
# allocation, so memory limits and mimalloc's statistics do not apply.
plain_heap = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's heap: memory limits and allocator statistics do not apply")


def run_python(script, timeout=300):
    """Runs `script` in a fresh interpreter and returns the finished process.
    Crash regressions run this way, so that a crash fails one test instead of
    ending the whole test run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)],
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def isolated():
    """Runs a script in its own interpreter; fails the test unless it exits
    normally, and returns what it printed."""
    def run(script, timeout=300):
        done = run_python(script, timeout)
        assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr}"
        return done.stdout
    return run


@pytest.fixture
def forked():
    """Runs a check in a forked child, so that a crash (a regression of a
    memory fault) fails one test instead of ending the whole test run. The
    check's own failures are reported with their traceback."""
    def run(check):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            status, report = 0, b""
            try:
                check()
            except BaseException:
                status, report = 1, traceback.format_exc().encode()
            os.write(write_end, report)
            os._exit(status)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            report = pipe.read().decode(errors="replace")
        _, status = os.waitpid(pid, 0)
        if os.WIFSIGNALED(status):
            pytest.fail(f"the check crashed: {signal.Signals(os.WTERMSIG(status)).name}")
        if os.WEXITSTATUS(status) != 0:
            pytest.fail(report, pytrace=False)
    return run


# Texts that exercise CSV quoting: the special characters, separators the
# tests use, and any other character.
csv_texts = st.text(st.one_of(st.sampled_from(',;:"\r\n\t ab'),
                              st.characters(blacklist_categories=("Cs",))), max_size=8)


@st.composite
def names_and_records(draw):
    """Unique attribute names and records of optional texts, one per name."""
    names = draw(st.lists(csv_texts, unique=True, max_size=4))
    records = draw(st.lists(st.lists(st.none() | csv_texts, min_size=len(names),
                                     max_size=len(names)), max_size=5))
    return names, records


LOCK_PROBE = """
import sys, threading, time
{setup}
progress, stop = [], threading.Event()

def other():
    while not stop.is_set():
        progress.append(None)
        time.sleep(0.0001)  # blocks, so gives the lock back

# With a switch interval far beyond the run's length, the other thread gets
# the lock only when this one gives it up of its own accord: so progress
# made between the reads before and after a call was made while the call had
# released the lock, and without a release none is ever made, however fast
# or slow the machine.
sys.setswitchinterval(1000)
worker = threading.Thread(target=other)
worker.start()
advanced = False
for _ in range(50):
    before = len(progress)
    {call}
    if len(progress) > before:
        advanced = True
        break
stop.set()
worker.join()
print(advanced)
"""


@pytest.fixture
def lets_other_threads_run(isolated):
    """Whether the statement `call`, run after the lines `setup` in a fresh
    interpreter, gives the interpreter lock to another thread."""
    def probe(setup, call):
        script = LOCK_PROBE.format(setup=textwrap.dedent(setup), call=call)
        return isolated(script, timeout=120) == "True\n"
    return probe

