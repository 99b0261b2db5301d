"""linetally-dask on a real local Dask cluster of three worker processes on the loopback
interface, against `cat FILE... | linetally OPTIONS`.

usage: python3 linetally_dask_test.py LINETALLY_DASK LINETALLY
"""

import logging
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from distributed import LocalCluster

LINETALLY_DASK = ""
LINETALLY = ""

OPTION_SETS = [
    [],
    ["--ignore-case"],
    ["--sort", "alpha"],
    ["-n", "2"],
    ["--min-count=2"],
    ["--ignore-case", "--sort", "alpha", "-n", "3", "--min-count", "2"],
]

# Lines that fold together, CRs inside and at the ends, tabs, high bytes, empty lines, and
# files that end without an LF, alone or one after another, whose last lines cat joins to
# the next file's first.
FIXED_FILES = [
    b"Apple\napple\n\tx\n",
    b"APPLE\r\nbanana\n\n",
    b"",
    b"a\rb\n\xc3\xa9\nBanana",
    b"na\n",
    b"x\r",
    b"",
    b"\r\nlast",
    b" and",
    b" more\nApple\n",
]


def environment(extra=None):
    variables = dict(os.environ)
    variables.pop("DISPLAY", None)
    variables.update(extra or {})
    return variables


def run(command, input_bytes=b"", extra_environment=None):
    return subprocess.run(command, input=input_bytes, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment(extra_environment), timeout=240, check=False)


def count_of_all(paths, options):
    everything = b""
    for path in paths:
        with open(path, "rb") as file:
            everything += file.read()
    return run([LINETALLY] + options, everything)


def random_file(generator):
    pieces = [b"a", b"A", b"b", b"B", b"ab", b"\t", b" ", b"\r", b"\xe9", b"\xc9", b"x\0y", b""]
    endings = [b"\n", b"\n", b"\r\n", b""]
    lines = []
    for _ in range(generator.randrange(0, 30)):
        lines.append(b"".join(generator.choice(pieces) for _ in range(generator.randrange(0, 4))))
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

    def write(self, contents, name=None):
        path = os.path.join(self.directory, name or "file%03d" % len(os.listdir(self.directory)))
        with open(path, "wb") as file:
            file.write(contents)
        return path

    def write_all(self, contents):
        return [self.write(one) for one in contents]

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


class OnARunningCluster(DaskTestCase):
    """One cluster for the whole class, reached through --scheduler."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="linetally-dask-cluster-")
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=None, silence_logs=logging.CRITICAL,
                                   memory_limit="512MiB", local_directory=cls.scratch)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def dask(self, arguments, extra_environment=None):
        return run([LINETALLY_DASK, "--scheduler", self.cluster.scheduler_address] + arguments,
                   extra_environment=extra_environment)

    def test_prints_what_counting_all_the_files_prints(self):
        paths = self.files.write_all(FIXED_FILES)
        for options in OPTION_SETS:
            with self.subTest(options=options):
                self.assertSameRun(self.dask(options + paths), count_of_all(paths, options))

    def test_random_files_in_trees_of_every_depth(self):
        seed = 20261224
        generator = random.Random(seed)
        for round_number, file_count in enumerate([1, 2, 7, 8, 9, 17, 70]):
            paths = self.files.write_all([random_file(generator) for _ in range(file_count)])
            options = random_options(generator)
            with self.subTest(seed=seed, round=round_number, files=file_count, options=options):
                self.assertSameRun(self.dask(options + paths), count_of_all(paths, options))

    def test_file_names_are_only_names(self):
        dashed = self.files.write(b"b\na\nb\n", name="-n")
        hostile = self.files.write(b"a\n", name="it's $(touch pwned) `touch pwned`;\n--help")
        got = subprocess.run([LINETALLY_DASK, "--scheduler", self.cluster.scheduler_address, "--", "-n", "./-n",
                              os.path.basename(hostile)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                             cwd=self.files.directory, timeout=240, check=False)
        self.assertSameRun(got, count_of_all([dashed, dashed, hostile], []))
        self.assertFalse(os.path.exists(os.path.join(self.files.directory, "pwned")))

    def test_files_that_cannot_be_counted_fail_the_run(self):
        good = self.files.write(b"a\n")
        missing = os.path.join(self.files.directory, "missing")
        for path, message in [(missing, "No such file or directory"), (self.files.directory, "Is a directory")]:
            with self.subTest(path=path):
                got = self.dask([good, path])
                self.assertEqual(got.stdout, b"")
                self.assertEqual(got.stderr, ("linetally-dask: %s: %s\n" % (path, message)).encode())
                self.assertEqual(got.returncode, 1)

    def test_the_workers_environment_cannot_send_linetally_elsewhere(self):
        path = self.files.write(b"b\na\nb\n")
        got = self.dask([path], {"DISPLAY": ":99", "PLAINKIT_THEME": "no-such-theme"})
        self.assertSameRun(got, count_of_all([path], []))


class ItsOwnLocalCluster(DaskTestCase):
    """linetally-dask --workers 3 starts and stops a cluster of its own."""

    def kill_once_linetally(self, marker):
        """A linetally whose first merge kills the worker process that runs it, once."""
        script = ("#!/bin/sh\n"
                  "case \" $* \" in *\" merge \"*)\n"
                  "  if mkdir '%s' 2>/dev/null; then echo $PPID > '%s/worker'; kill -9 $PPID; exit 3; fi;;\n"
                  "esac\n"
                  "exec '%s' \"$@\"\n") % (marker, marker, LINETALLY)
        path = self.files.write(script.encode(), name="linetally")
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_a_worker_killed_during_the_run_leaves_the_result_exact(self):
        generator = random.Random(7)
        paths = self.files.write_all([random_file(generator) + b"\n" for _ in range(20)])
        marker = os.path.join(self.files.directory, "killed")
        linetally = self.kill_once_linetally(marker)
        options = ["--ignore-case", "--sort", "alpha"]
        got = run([LINETALLY_DASK, "--workers", "3", "--linetally", linetally] + options + paths)
        with open(os.path.join(marker, "worker")) as file:
            killed = int(file.read())
        self.assertFalse(os.path.exists("/proc/%d" % killed), "the worker was not killed")
        self.assertSameRun(got, count_of_all(paths, options))

    def test_finds_the_linetally_beside_it(self):
        paths = self.files.write_all([b"x\ny\n", b"y\n"])
        self.assertSameRun(run([LINETALLY_DASK, "--workers", "3", "-n", "1"] + paths),
                           count_of_all(paths, ["-n", "1"]))


class CommandLine(DaskTestCase):
    def test_usage_errors_start_no_cluster(self):
        path = self.files.write(b"a\n")
        cases = [
            ([], "no FILE given"),
            (["--bogus", path], "unknown option --bogus"),
            (["--workers", "0", path], "--workers needs a whole number of 1 or more, not '0'"),
            (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1", path], "--scheduler and --workers do not go together"),
            ([path, "-n"], "-n needs a value"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                got = run([LINETALLY_DASK] + arguments)
                self.assertEqual(got.stdout, b"")
                self.assertTrue(got.stderr.startswith(("linetally-dask: %s\nusage: " % message).encode()), got.stderr)
                self.assertEqual(got.returncode, 2)

    def test_help_says_the_workers_need_the_same_paths(self):
        got = run([LINETALLY_DASK, "--help"])
        self.assertEqual(got.returncode, 0)
        self.assertIn(b"under the same path", got.stdout)
        self.assertIn(b"shared file system", got.stdout)


if __name__ == "__main__":
    LINETALLY_DASK, LINETALLY = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
