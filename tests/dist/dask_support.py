"""What the linetally-dask tests share: the programs under test, runs against the plain
count, scratch files, linetally stand-ins that fail on purpose, and a cluster started as a
deployment starts one: a dask-scheduler and dask-worker commands on the loopback interface.

Each test program is run as `python3 TEST.py LINETALLY_DASK LINETALLY`; `configure` takes the
two paths from its command line.
"""

import concurrent.futures
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

LINETALLY_DASK = ""
LINETALLY = ""

# The parts of lines that the seeded files are made of: spellings that fold together, CRs,
# tabs, high bytes and NULs.
PIECES = [b"a", b"A", b"b", b"B", b"ab", b"\t", b" ", b"\r", b"\xe9", b"\xc9", b"x\0y", b""]


def configure(argv):
    global LINETALLY_DASK, LINETALLY
    LINETALLY_DASK, LINETALLY = argv[1], argv[2]


def environment(extra=None):
    variables = dict(os.environ)
    variables.pop("DISPLAY", None)
    variables.update(extra or {})
    return variables


def run(command, input_bytes=b"", extra_environment=None, cwd=None):
    return subprocess.run(command, input=input_bytes, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment(extra_environment), cwd=cwd, timeout=240, check=False)


def run_many(commands):
    """The runs of the commands, a few at a time: each driver spends most of its run starting
    up, which the others need not wait for."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(run, commands))


def concatenation(paths):
    everything = b""
    for path in paths:
        with open(path, "rb") as file:
            everything += file.read()
    return everything


def count_of_all(paths, options):
    """What `cat FILE... | linetally OPTIONS` prints."""
    return run([LINETALLY] + options, concatenation(paths))


def random_file(generator, most_lines=30):
    endings = [b"\n", b"\n", b"\r\n", b""]
    lines = []
    for _ in range(generator.randrange(0, most_lines)):
        lines.append(b"".join(generator.choice(PIECES) for _ in range(generator.randrange(0, 4))))
        lines.append(generator.choice(endings))
    return b"".join(lines)


def random_options(generator):
    options = []
    if generator.random() < 0.5:
        options.append("--ignore-case")
    if generator.random() < 0.3:
        options += ["--sort", "alpha"]
    if generator.random() < 0.3:
        options += ["-n", str(generator.randrange(0, 6))]
    if generator.random() < 0.3:
        options.append("--min-count=" + str(generator.randrange(0, 4)))
    return options


class Files:
    """Files in a scratch directory of their own."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="linetally-dask-test-")

    def path(self, name):
        return os.path.join(self.directory, name)

    def write(self, contents, name=None):
        path = self.path(name or "file%03d" % len(os.listdir(self.directory)))
        with open(path, "wb") as file:
            file.write(contents)
        return path

    def write_all(self, contents):
        return [self.write(one) for one in contents]

    def stand_in(self, name, script):
        """A linetally stand-in: a shell script that does its trick, else runs linetally."""
        path = self.write(("#!/bin/sh\n" + script + "exec '%s' \"$@\"\n" % LINETALLY).encode(), name=name)
        os.chmod(path, stat.S_IRWXU)
        return path

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


class DaskTestCase(unittest.TestCase):
    def setUp(self):
        self.files = Files()
        self.addCleanup(self.files.remove)

    def assertSameRun(self, got, wanted):
        self.assertEqual(got.stdout, wanted.stdout)
        self.assertEqual(got.stderr, wanted.stderr)
        self.assertEqual(got.returncode, wanted.returncode)

    def assertFails(self, got, message):
        self.assertEqual(got.stdout, b"")
        self.assertEqual(got.stderr.decode("utf-8", "replace"), "linetally-dask: " + message + "\n")
        self.assertEqual(got.returncode, 1)


class CommandCluster:
    """A dask-scheduler and `workers` dask-worker processes of one thread each, started as
    separate commands on 127.0.0.1 with ports the system picks, each in its own process
    group; `scheduler_environment` goes to the scheduler alone."""

    def __init__(self, workers, scheduler_environment=None):
        self.scratch = tempfile.mkdtemp(prefix="linetally-dask-cluster-")
        self.scheduler_file = os.path.join(self.scratch, "scheduler.json")
        self.processes = []
        self.log = open(os.path.join(self.scratch, "cluster.log"), "wb")
        try:
            self.start("dask-scheduler", ["--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                          "--scheduler-file", self.scheduler_file], scheduler_environment)
            self.address = self.wait_for_address()
            for number in range(workers):
                self.start("dask-worker", ["--scheduler-file", self.scheduler_file, "--host", "127.0.0.1",
                                           "--nthreads", "1", "--no-dashboard", "--memory-limit", "512MiB",
                                           "--name", "worker-%d" % number,
                                           "--local-directory", os.path.join(self.scratch, "w%d" % number)])
            self.wait_for_workers(workers)
        except BaseException:
            self.stop()
            raise

    def start(self, command, arguments, extra_environment=None):
        program = shutil.which(command)
        if program is None:
            raise unittest.SkipTest(command + " is not installed")
        self.processes.append(subprocess.Popen([program] + arguments, stdin=subprocess.DEVNULL,
                                               stdout=self.log, stderr=self.log, start_new_session=True,
                                               env=environment(extra_environment)))

    def wait_for_address(self):
        for _ in range(1200):
            if self.processes[0].poll() is not None:
                raise RuntimeError("dask-scheduler ended: " + self.log_text())
            try:
                with open(self.scheduler_file) as file:
                    return json.load(file)["address"]
            except (OSError, ValueError, KeyError):
                time.sleep(0.05)
        raise RuntimeError("dask-scheduler wrote no address: " + self.log_text())

    def wait_for_workers(self, workers):
        from distributed import Client

        with Client(self.address, timeout=60) as client:
            client.wait_for_workers(workers, timeout=120)

    def log_text(self):
        self.log.flush()
        with open(self.log.name, "rb") as file:
            return file.read().decode("utf-8", "replace")[-2000:]

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.log.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def main():
    configure(sys.argv)
    unittest.main(argv=sys.argv[:1], verbosity=2)
