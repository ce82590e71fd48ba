#!/usr/bin/python3
"""bench/diff: the rank test on made-up rounds, and the table it prints for two
results files (a shift beyond the noise, one within it, too few rounds), and
its refusals.

    diff_test.py
"""

import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
DIFF = os.path.join(BENCH, "diff")
sys.path.insert(0, BENCH)


def load_diff():
    loader = importlib.machinery.SourceFileLoader("diff", DIFF)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("diff", loader))
    loader.exec_module(module)
    return module


diff = load_diff()


class RankTest(unittest.TestCase):
    def test_p_values(self):
        low = [100, 101, 102, 103, 104, 105]
        cases = [  # a, b, p at most, p at least
            (low, [110, 111, 112, 113, 114, 115], 0.01, 0.0),  # fully apart
            (low, [100.5, 101.5, 102.5, 103.5, 104.5, 105.5], 1.0, 0.5),  # interleaved
            (low, low, 1.0, 1.0),  # the same rounds
            ([7, 7, 7, 7], [7, 7, 7, 7], 1.0, 1.0),  # all tied: no variance, no division by zero
            ([1, 2, 3], [4, 5, 6], 1.0, 0.05),  # 3 against 3 cannot reach the level
        ]
        for a, b, most, least in cases:
            with self.subTest(a=a, b=b):
                p = diff.mann_whitney_p(a, b)
                self.assertLessEqual(p, most)
                self.assertGreaterEqual(p, least)
                self.assertAlmostEqual(p, diff.mann_whitney_p(b, a))  # two-sided

    def test_ties_count(self):
        # The tie correction shrinks the variance, so ties across the samples
        # give a smaller p than the same ranks without ties.
        self.assertLess(diff.mann_whitney_p([1, 1, 1, 2, 2], [2, 3, 3, 3, 3]),
                        diff.mann_whitney_p([1, 1.1, 1.2, 2, 2.1], [1.9, 3, 3.1, 3.2, 3.3]))


def results(rows):
    return {"cpu": "Made-up", "kernel": "k", "date": "2026-01-01 00:00 UTC", "results": rows}


class Command(unittest.TestCase):
    def run_diff(self, a, b):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, meta in (("a.json", a), ("b.json", b)):
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "w") as f:
                    f.write(meta if isinstance(meta, str) else json.dumps(meta))
            return subprocess.run([sys.executable, DIFF, *paths], capture_output=True, text=True)

    def test_table(self):
        a = results([{"windows": 64, "threads": 2, "rounds": {"pooled": [100, 101, 102, 103, 104, 105],
                                                              "single": [50, 51, 52, 53, 54, 55]}},
                     {"windows": 1, "threads": 2, "rounds": {"pooled": [10, 11, 12]}},
                     {"windows": 9, "threads": 9, "rounds": {"pooled": [1, 2, 3, 4]}}])
        b = results([{"windows": 64, "threads": 2, "rounds": {"pooled": [120, 121, 122, 123, 124, 125],
                                                              "single": [50.5, 51.5, 52.5, 53.5, 54.5, 55.5]}},
                     {"windows": 1, "threads": 2, "rounds": {"pooled": [20, 21, 22]}}])
        proc = self.run_diff(a, b)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = [line for line in proc.stdout.splitlines() if line.startswith("| windows")]
        self.assertEqual(len(rows), 3)  # the configuration only A has is left out
        self.assertRegex(rows[0], r"^\| windows 64, threads 2 \| pooled \| 102 \| 122 \| 1\.19\d \| 6, 6 \| 0\.00\d "
                                  r"\| B higher \|$")
        self.assertRegex(rows[1], r"^\| windows 64, threads 2 \| single \| .* \| within the noise \|$")
        self.assertRegex(rows[2], r"^\| windows 1, threads 2 \| pooled \| .* \| 3, 3 \| - \| every B round above every "
                                  r"A round \(too few rounds for the test\) \|$")
        self.assertRegex(proc.stdout, r"(?m)^1 of 3 rows have fewer than 4 rounds on a side: with 3 and 3 the test's p "
                                      r"is 0\.08 at best")

    def test_few_rounds_say_what_they_can(self):
        cases = [  # A's rounds, B's rounds, verdict
            ([10, 11, 12], [8, 9, 9.5], "every B round below every A round"),
            ([10, 11, 12], [11.5, 13, 14], "ranges overlap"),
            ([10], [11], "no rounds kept"),
        ]
        for ra, rb, verdict in cases:
            with self.subTest(a=ra, b=rb):
                proc = self.run_diff(results([{"windows": 1, "rounds": {"ours": ra}}]),
                                     results([{"windows": 1, "rounds": {"ours": rb}}]))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertRegex(proc.stdout, rf"(?m)^\| windows 1 \| ours \| .* \| {verdict}[ (|]")

    def test_kernels_rows_keep_their_own_figures(self):
        # Each benchmark's rounds as bench/kernels keeps them: the probe beside
        # it, and a ratio to the widest probe that is its ratio to its own.
        def kernels(shift):
            return results([{"name": "BM_BatchKernel/k/windows:64/manual_time", "rounds": {
                "windows_per_s": [100 + shift, 101 + shift, 102 + shift, 103 + shift],
                "of_limit": [0.5, 0.51, 0.52, 0.53], "of_widest_limit": [0.5, 0.51, 0.52, 0.53],
                "limit_windows_per_s": [200, 201, 202, 203], "widest_limit_windows_per_s": [200, 201, 202, 203]}}])
        proc = self.run_diff(kernels(0), kernels(10))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = [line.split(" | ")[:2] for line in proc.stdout.splitlines() if line.startswith("| BM_")]
        self.assertEqual(rows, [["| BM_BatchKernel/k/windows:64", "windows_per_s"],
                                ["| BM_BatchKernel/k/windows:64", "of_limit"]])

    def test_refusals(self):
        one = results([{"windows": 1, "threads": 1, "rounds": {"ours": [1, 2, 3, 4]}}])
        other = results([{"windows": 1, "threads": 1, "rounds": {"pooled": [1, 2, 3, 4]}}])
        cases = [
            (one, "not json", r"^error: diff: .*b.json is not JSON"),
            (one, {"cpu": "x"}, r"^error: diff: .*b.json holds no results list"),
            (one, other, r"^error: diff: .* share no configuration"),
        ]
        for a, b, line in cases:
            with self.subTest(b=b):
                proc = self.run_diff(a, b)
                self.assertEqual(proc.returncode, 1)
                self.assertRegex(proc.stderr, line)
                self.assertNotIn("Traceback", proc.stderr)


if __name__ == "__main__":
    unittest.main()
