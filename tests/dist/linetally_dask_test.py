"""linetally-dask on a real local Dask cluster of three worker processes on the loopback
interface, against `cat FILE... | linetally OPTIONS`.

usage: python3 linetally_dask_test.py LINETALLY_DASK LINETALLY
"""

import logging
import os
import random
import shutil
import subprocess
import tempfile
import threading
import unittest

from distributed import LocalCluster

import dask_support as support
from dask_support import DaskTestCase, count_of_all, environment, random_file, random_options, run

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
        return run([support.LINETALLY_DASK, "--scheduler", self.cluster.scheduler_address] + arguments,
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
        got = subprocess.run([support.LINETALLY_DASK, "--scheduler", self.cluster.scheduler_address, "--", "-n", "./-n",
                              os.path.basename(hostile)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                             cwd=self.files.directory, timeout=240, check=False)
        self.assertSameRun(got, count_of_all([dashed, dashed, hostile], []))
        self.assertFalse(os.path.exists(os.path.join(self.files.directory, "pwned")))

    def test_a_fifo_is_counted_whole_and_ends_the_line_before_it(self):
        unfinished = self.files.write(b"a\nb")
        fifo = self.files.path("fifo")
        os.mkfifo(fifo)
        writer = threading.Thread(target=lambda: open(fifo, "wb").write(b"c\nb\n"))
        writer.start()
        got = self.dask([unfinished, fifo])
        if writer.is_alive():  # the FIFO was never opened: let the writer go
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        writer.join()
        self.assertSameRun(got, run([support.LINETALLY], b"a\nb\nc\nb\n"))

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

    def test_a_failed_write_of_the_rows_prints_no_summary(self):
        path = self.files.write(b"b\na\nb\n")
        with open("/dev/full", "wb") as full:
            got = subprocess.run([support.LINETALLY_DASK, "--scheduler", self.cluster.scheduler_address, path],
                                 stdout=full, stderr=subprocess.PIPE, env=environment(), timeout=240, check=False)
        self.assertEqual(got.stderr, b"linetally-dask: write error: No space left on device\n")
        self.assertEqual(got.returncode, 1)

    def dying_linetally(self, word, once):
        """A linetally that dies of SIGKILL whenever its arguments hold `word` (only the first
        time when `once`), and notes every such run in the file `tries`."""
        tries = self.files.path("tries")
        guard = "mkdir '%s' 2>/dev/null && " % self.files.path("died") if once else ""
        return self.files.stand_in("dying", "case \"$*\" in *%s*) echo run >> '%s'; %skill -KILL $$;; esac\n"
                                   % (word, tries, guard)), tries

    def test_a_linetally_killed_by_a_signal_is_named_after_the_scheduler_gave_up(self):
        import dask

        good = self.files.write(b"a\nb\n")
        doomed = self.files.write(b"c\n", name="doomed")
        linetally, tries = self.dying_linetally("doomed", once=False)
        got = self.dask(["--linetally", linetally, good, doomed])
        self.assertFails(got, doomed + ": killed by SIGKILL")
        # As often as the scheduler runs again a task whose worker was lost, and once more.
        with open(tries) as file:
            self.assertEqual(len(file.readlines()), dask.config.get("distributed.scheduler.allowed-failures") + 1)

    def test_a_linetally_killed_once_is_run_again(self):
        paths = self.files.write_all([b"a\nB\n", b"b\n", b"A\n"])
        for word, options in [("file001", ["--ignore-case"]), ("merge", ["-n", "1"])]:
            with self.subTest(dies_in=word):
                linetally, tries = self.dying_linetally(word, once=True)
                got = self.dask(["--linetally", linetally] + options + paths)
                self.assertTrue(os.path.exists(tries), "no linetally died")
                self.assertSameRun(got, count_of_all(paths, options))
                os.remove(tries)
                os.rmdir(self.files.path("died"))

    def test_a_merge_refusal_names_the_file_whose_count_it_refused(self):
        # The count of the file named "spoilt" holds a line that is not a row: refused by the
        # last merge when it is the only file, by one of the first merges among ten.
        spoilt = self.files.write(b"x\n", name="spoilt")
        linetally = self.files.stand_in("spoiling", "case \"$*\" in *spoilt*)\n"
                                        "  printf '      1  fine\\nnot a row\\n'; exit 0;; esac\n")
        others = self.files.write_all([b"a\n"] * 9)
        for paths in [[spoilt], others[:2] + [spoilt] + others[2:]]:
            with self.subTest(files=len(paths)):
                got = self.dask(["--linetally", linetally] + paths)
                self.assertFails(got, spoilt + ": row 2 of its count: not a count row")

    def test_a_row_that_ends_in_cr(self):
        # A CR before a NUL stays in the row's text: "a\r".
        path = self.files.write(b"a\r\0tail\nb\nb\n")
        wanted = run([support.LINETALLY, "--logic", "run"], b"a\r\0tail\nb\nb\n")
        refusal = run([support.LINETALLY, "--logic", "merge"], wanted.stdout)
        got = self.dask([path])
        if refusal.returncode == 0:
            self.assertSameRun(got, wanted)
        else:
            # Until the merge reads such rows back, the run fails and names the file.
            self.assertEqual(refusal.stderr, b"linetally: -:2: not a count row\n")
            self.assertFails(got, path + ": row 2 of its count: not a count row")


class ItsOwnLocalCluster(DaskTestCase):
    """linetally-dask --workers 3 starts and stops a cluster of its own."""

    def kill_once_linetally(self, marker):
        """A linetally whose first merge kills the worker process that runs it, once."""
        return self.files.stand_in("linetally", "case \" $* \" in *\" merge \"*)\n"
                                   "  if mkdir '%s' 2>/dev/null; then echo $PPID > '%s/worker'; kill -9 $PPID; exit 3; fi;;\n"
                                   "esac\n" % (marker, marker))

    def test_a_worker_killed_during_the_run_leaves_the_result_exact(self):
        generator = random.Random(7)
        paths = self.files.write_all([random_file(generator) + b"\n" for _ in range(20)])
        marker = os.path.join(self.files.directory, "killed")
        linetally = self.kill_once_linetally(marker)
        options = ["--ignore-case", "--sort", "alpha"]
        got = run([support.LINETALLY_DASK, "--workers", "3", "--linetally", linetally] + options + paths)
        with open(os.path.join(marker, "worker")) as file:
            killed = int(file.read())
        self.assertFalse(os.path.exists("/proc/%d" % killed), "the worker was not killed")
        self.assertSameRun(got, count_of_all(paths, options))

    def test_finds_the_linetally_beside_it(self):
        paths = self.files.write_all([b"x\ny\n", b"y\n"])
        self.assertSameRun(run([support.LINETALLY_DASK, "--workers", "3", "-n", "1"] + paths),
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
            (["--split-size", "0", path], "--split-size needs a size of 1 or more bytes, with K, M or G after it"
                                          " if you like, not '0'"),
            (["--split-size", "4T", path], "--split-size needs a size of 1 or more bytes, with K, M or G after it"
                                           " if you like, not '4T'"),
            (["--split-size", "-1", path], "--split-size needs a size of 1 or more bytes, with K, M or G after it"
                                           " if you like, not '-1'"),
            (["--threads-per-task", "0", path], "--threads-per-task needs a whole number from 1 to 64, not '0'"),
            (["--threads-per-task", "65", path], "--threads-per-task needs a whole number from 1 to 64, not '65'"),
            (["--workers", "9" * 5000, path], "--workers needs a whole number of 1 or more, not '%s'" % ("9" * 5000)),
            # Digits of other scripts are no numbers here.
            (["--workers", "\u00b2", path], "--workers needs a whole number of 1 or more, not '\u00b2'"),
            (["--threads-per-task", "\u0663", path], "--threads-per-task needs a whole number from 1 to 64, not '\u0663'"),
            (["--split-size", "\u0663K", path], "--split-size needs a size of 1 or more bytes, with K, M or G after it"
                                               " if you like, not '\u0663K'"),
            ([path, "--threads-per-task"], "--threads-per-task needs a value"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                got = run([support.LINETALLY_DASK] + arguments)
                self.assertEqual(got.stdout, b"")
                self.assertTrue(got.stderr.startswith(("linetally-dask: %s\nusage: " % message).encode()), got.stderr)
                self.assertEqual(got.returncode, 2)

    def test_help_says_the_workers_need_the_same_paths(self):
        got = run([support.LINETALLY_DASK, "--help"])
        self.assertEqual(got.returncode, 0)
        self.assertIn(b"under the same path", got.stdout)
        self.assertIn(b"shared file system", got.stdout)


if __name__ == "__main__":
    support.main()
