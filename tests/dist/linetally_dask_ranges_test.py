"""linetally-dask's byte-range tasks: files larger than --split-size counted as several
tasks, on a cluster started as a deployment starts one (a dask-scheduler and two dask-worker
commands on the loopback interface) and on local clusters of other sizes, against
`cat FILE... | linetally OPTIONS`; and the cut into ranges itself, in this process.

usage: python3 linetally_dask_ranges_test.py LINETALLY_DASK LINETALLY
"""

import gzip
import importlib.machinery
import os
import random
import tempfile
import types

import dask_support as support
from dask_support import CommandCluster, DaskTestCase, concatenation, count_of_all, random_file, run, run_many

# Split sizes of 4 put range edges on an LF, just before one and just after one in the files
# whose lines are 4, 5 and 3 bytes long; the sizes around them move every edge.
FILE_TABLE = [
    ("empty", b""),
    ("one line", b"one\n"),
    ("no LF at all", b"no line feed at all"),
    ("no final LF", b"a\nbb\nccc"),
    ("a line longer than the split size", b"x\n" + b"L" * 70 + b"\nend\n"),
    ("a long last line without LF", b"x\n" + b"L" * 70),
    ("CRLF", b"a\r\nb\r\nA\r\na\r\n"),
    ("NULs", b"a\0b\nc\0\0\n\0\n\0\0\0\nc\0\n"),
    ("only LFs", b"\n\n\n\n\n"),
    ("edges on an LF", b"abc\nabc\nAbc\nabc\n"),
    ("edges just before an LF", b"abcd\nabcd\nabcd\n"),
    ("edges just after an LF", b"ab\nab\nAb\nab\nab\n"),
]

SPLIT_SIZES = [1, 2, 3, 4, 5, 7, 16, 1000]

# The report options the range runs are checked with.
OPTION_SETS = [[], ["--ignore-case", "--sort", "alpha"], ["--ignore-case", "-n", "2", "--min-count=2"]]


def load_driver():
    # The driver has no .py suffix, so it is loaded from its path as a plain module.
    loader = importlib.machinery.SourceFileLoader("linetally_dask", support.LINETALLY_DASK)
    module = types.ModuleType(loader.name)
    module.__file__ = support.LINETALLY_DASK
    loader.exec_module(module)
    return module


def bytes_read_so_far():
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


def spelled_at_edges(generator, split_size):
    """Lines of one key in several spellings, padded so that they start just before, on and
    just after the range edges of `split_size`."""
    spellings = [b"Key", b"key", b"KEY", b"kEy"]
    data = b""
    while len(data) < 12 * split_size:
        edge = (len(data) // split_size + 1) * split_size
        pad = edge + generator.choice([-2, -1, 0, 1]) - len(data)
        if pad >= 2:
            data += b"p" * (pad - 1) + b"\n"
        data += generator.choice(spellings) + generator.choice([b"\n", b"\r\n"])
    return data + generator.choice([b"", b"Key"])


class TheCutIntoRanges(DaskTestCase):
    """feed_range, run here on every range of the files: the ranges together hold every
    byte of the files put together once, in order, each range whole lines."""

    @classmethod
    def setUpClass(cls):
        cls.driver = load_driver()

    def fed_pieces(self, paths, split_size):
        pieces = []
        for index, path in enumerate(paths):
            for span in self.driver.file_spans(path, split_size):
                start, end = span or (0, None)
                with tempfile.TemporaryFile() as sink:
                    self.driver.feed_range(paths, index, start, end, sink)
                    sink.flush()
                    sink.seek(0)
                    pieces.append(sink.read())
        return pieces

    def assertCutIsExact(self, paths, split_size):
        pieces = self.fed_pieces(paths, split_size)
        self.assertEqual(b"".join(pieces), concatenation(paths))
        lines = [piece for piece in pieces if piece]
        for piece in lines[:-1]:
            self.assertTrue(piece.endswith(b"\n"), piece)

    def test_files_of_the_table_at_every_split_size(self):
        for name, contents in FILE_TABLE:
            path = self.files.write(contents)
            for split_size in SPLIT_SIZES:
                with self.subTest(file=name, split_size=split_size):
                    self.assertCutIsExact([path], split_size)

    def test_seeded_files_one_after_another(self):
        seed = 20261225
        generator = random.Random(seed)
        for round_number in range(150):
            paths = self.files.write_all([random_file(generator, 12) for _ in range(generator.randrange(1, 6))])
            split_size = generator.choice(SPLIT_SIZES[:-1])
            with self.subTest(seed=seed, round=round_number, split_size=split_size):
                self.assertCutIsExact(paths, split_size)

    def test_a_range_reads_little_more_than_its_own_bytes(self):
        mib = 1 << 20
        line = b"0123456789abcdef" * 4 + b"\n"
        short_lines = line * (24 * mib // len(line))
        # Ranges 24 to 39 lie inside one line of 16 MiB: they hold no line start.
        path = self.files.write(short_lines + b"L" * (16 * mib - 1) + b"\n" + short_lines)
        spans = self.driver.file_spans(path, mib)
        self.assertEqual(len(spans), 64)
        for number in (0, 23, 30, 40, 63):
            with self.subTest(range=number), open(os.devnull, "wb") as sink:
                before = bytes_read_so_far()
                self.driver.feed_range([path], 0, spans[number][0], spans[number][1], sink)
                self.assertLess(bytes_read_so_far() - before, (2 if number != 23 else 18) * mib)

    def test_a_tiny_split_size_of_a_large_file_makes_wider_ranges(self):
        path = self.files.write(b"")
        os.truncate(path, 10 * (1 << 30) + 7)
        spans = self.driver.file_spans(path, 1)
        self.assertLessEqual(len(spans), self.driver.MOST_RANGES)
        self.assertEqual(spans[0][0], 0)
        self.assertEqual([end for _, end in spans[:-1]], [start for start, _ in spans[1:]])
        self.assertIsNone(spans[-1][1])

    def test_a_compressed_file_is_one_range(self):
        path = self.files.write(gzip.compress(b"a\nb\n" * 1000))
        self.assertEqual(self.driver.file_spans(path, 16), [None])


class OnACommandCluster(DaskTestCase):
    """A scheduler and two workers started as commands; the scheduler runs a task again once
    when its worker is lost."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = CommandCluster(2, {"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "1"})

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()

    def dask(self, arguments):
        return run([support.LINETALLY_DASK, "--scheduler", self.cluster.address] + arguments)

    def assertSameRuns(self, cases):
        """Each case, (label, driver arguments, FILEs, report options), run by the driver and
        compared with the plain count."""
        got = run_many([[support.LINETALLY_DASK, "--scheduler", self.cluster.address] + arguments
                        for _, arguments, _, _ in cases])
        for (label, _, paths, options), one in zip(cases, got):
            with self.subTest(label):
                self.assertSameRun(one, count_of_all(paths, options))

    def test_each_file_of_the_table_alone(self):
        cases = []
        for name, contents in FILE_TABLE:
            path = self.files.write(contents)
            for split_size in (1, 4):
                options = ["--ignore-case"]
                cases.append(("%s, split size %d" % (name, split_size),
                              ["--split-size", str(split_size)] + options + [path], [path], options))
        self.assertSameRuns(cases)

    def test_the_table_one_file_after_another(self):
        paths = self.files.write_all([contents for _, contents in FILE_TABLE])
        self.assertSameRuns([("split size %d, options %s" % (split_size, options),
                              ["--split-size", str(split_size)] + options + paths, paths, options)
                             for split_size, options in zip([1, 3, 5, 16, 1000], OPTION_SETS * 2)])

    def test_spellings_at_range_edges(self):
        seed = 4711
        generator = random.Random(seed)
        cases = []
        for split_size in (7, 16, 100):
            paths = self.files.write_all([spelled_at_edges(generator, split_size) for _ in range(3)])
            cases += [("seed %d, split size %d, options %s" % (seed, split_size, options),
                       ["--split-size", str(split_size)] + options + paths, paths, options)
                      for options in OPTION_SETS]
        self.assertSameRuns(cases)

    def test_size_suffixes(self):
        path = self.files.write(b"b\na\n" * 600)
        self.assertSameRuns([("size " + size, ["--split-size", size, path], [path], [])
                             for size in ("1k", "1K", "1M", "1G")])

    def test_a_child_killed_by_a_signal_is_run_again_as_the_scheduler_says(self):
        tries = self.files.path("tries")
        linetally = self.files.stand_in("dying", "case \" $* \" in *\" run \"*) echo run >> '%s'; kill -KILL $$;; esac\n"
                                        % tries)
        path = self.files.write(b"a\nb\nc\n")
        got = self.dask(["--linetally", linetally, "--split-size", "4", path])
        self.assertFails(got, path + ": killed by SIGKILL")
        with open(tries) as file:
            attempts = len(file.readlines())
        # Two ranges: each run twice under the scheduler's rule of one retry; the second
        # range's second try may be stopped by the run's end.
        self.assertIn(attempts, (3, 4))

    def test_threads_per_task(self):
        threads = self.files.path("threads")
        linetally = self.files.stand_in("noting", "echo \"$LINETALLY_THREADS\" >> '%s'\n" % threads)
        path = self.files.write(b"b\na\nb\n" * 10)
        share = max(1, min(64, len(os.sched_getaffinity(0)) // 2))
        for arguments, wanted in [([], str(share)), (["--threads-per-task", "3"], "3")]:
            with self.subTest(arguments=arguments):
                got = self.dask(["--linetally", linetally, "--split-size", "8"] + arguments + [path])
                self.assertSameRun(got, count_of_all([path], []))
                with open(threads) as file:
                    self.assertEqual(set(file.read().split()), {wanted})
                os.remove(threads)

    def test_a_compressed_file_is_counted_whole(self):
        runs = self.files.path("runs")
        linetally = self.files.stand_in("noting", "echo \"$*\" >> '%s'\n" % runs)
        path = self.files.write(gzip.compress(b"a\nb\nA\n" * 300), name="log.gz")
        got = self.dask(["--linetally", linetally, "--split-size", "16", path])
        self.assertSameRun(got, count_of_all([path], []))
        with open(runs) as file:
            self.assertEqual([line for line in file.read().splitlines() if "--logic run" in line],
                             ["--logic run " + path])


class OnLocalClusters(DaskTestCase):
    def test_seeded_files_at_several_worker_counts(self):
        seed = 99
        generator = random.Random(seed)
        paths = self.files.write_all([random_file(generator, 200) for _ in range(4)] +
                                     [spelled_at_edges(generator, 9)])
        for workers, split_size in [(1, 9), (4, 5)]:
            options = ["--ignore-case", "--sort", "alpha"] if workers == 1 else ["--ignore-case"]
            with self.subTest(seed=seed, workers=workers, split_size=split_size):
                got = run([support.LINETALLY_DASK, "--workers", str(workers), "--split-size", str(split_size)]
                          + options + paths)
                self.assertSameRun(got, count_of_all(paths, options))

    def test_a_worker_killed_during_range_tasks_leaves_the_result_exact(self):
        marker = self.files.path("killed")
        # The first count of a range kills the worker process that runs it.
        linetally = self.files.stand_in("linetally", "case \" $* \" in *\" run \"*)\n"
                                        "  if mkdir '%s' 2>/dev/null; then echo $PPID > '%s/worker'; kill -9 $PPID; exit 3; fi;;\n"
                                        "esac\n" % (marker, marker))
        generator = random.Random(5)
        paths = self.files.write_all([random_file(generator, 100) + b"\n" for _ in range(3)])
        options = ["--ignore-case"]
        got = run([support.LINETALLY_DASK, "--workers", "3", "--split-size", "64", "--linetally", linetally]
                  + options + paths)
        with open(os.path.join(marker, "worker")) as file:
            killed = int(file.read())
        self.assertFalse(os.path.exists("/proc/%d" % killed), "the worker was not killed")
        self.assertSameRun(got, count_of_all(paths, options))


if __name__ == "__main__":
    support.main()
