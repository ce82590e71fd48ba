#!/usr/bin/python3
"""bench/kernels end to end on one short benchmark: a progress line per
benchmark, results under OUT/<processor>/ and nowhere else, and a kernels.md
that names the machine and holds the measured rows.

    kernels_script_test.py ZARN_BENCH_KERNELS
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, BENCH)
from bench_machine import cpu_model, machine_cores, processor_slug  # noqa: E402

PROGRAM = None  # set from the command line


class KernelsScript(unittest.TestCase):
    def test_quick_run(self):
        # The portable kernel runs on every processor.
        listed = subprocess.run([PROGRAM, "--list-kernels"], check=True, capture_output=True, text=True).stdout
        pattern = "^BM_BatchKernel/portable/windows:1/"
        with tempfile.TemporaryDirectory() as out:
            proc = subprocess.run([sys.executable, os.path.join(BENCH, "kernels"), "--bench", PROGRAM, "--quick",
                                   "--min-time", "0.01", "--filter", pattern, "--out", out],
                                  capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertRegex(proc.stdout, r"(?m)^\[3/3, about \d+ s left\] round 3/3 BM_BatchKernel/portable/windows:1/")
            folder = os.path.join(out, processor_slug(cpu_model(), machine_cores()))
            self.assertEqual(os.listdir(out), [os.path.basename(folder)])
            self.assertEqual(sorted(os.listdir(folder)), ["kernels.json", "kernels.md"])
            self.assertIn(f"results in {os.path.join(folder, 'kernels.md')}", proc.stdout)
            with open(os.path.join(folder, "kernels.md")) as f:
                text = f.read()
            with open(os.path.join(folder, "kernels.json")) as f:
                runs = json.load(f)["results"]
        # Every run of the quick trial is kept, each with its own probe.
        self.assertEqual([r["name"].split("/")[1] for r in runs], ["portable"])
        self.assertEqual(len(runs[0]["rounds"]["windows_per_s"]), 3)
        self.assertEqual(len(runs[0]["rounds"]["widest_limit_windows_per_s"]), 3)
        default = re.search(r"(?m)^(\w+) \d+ runs default: \S.*$", listed).group(1)
        self.assertRegex(text, rf"(?m)^- processor: {re.escape(cpu_model())}, \d+ cores?; kernel: {default} .*; "
                               r"date: \d{4}-\d\d-\d\d \d\d:\d\d UTC$")
        self.assertRegex(text, r"(?m)^\| batched, portable \(scalar order\) \| 1 \| [\d,]+ \|")
        # The filter left out the probe's own benchmarks: no empty table of them, a line saying so.
        self.assertNotIn("| limit probe |", text)
        self.assertIn("The limit probe's own benchmarks were filtered out", text)
        # The benchmark library's warning about its own build, where it gives it, is explained at once.
        lines = proc.stdout.splitlines()
        for i, line in enumerate(lines):
            if "Library was built as DEBUG" in line:
                self.assertRegex(lines[i + 1], r"^kernels: \(that warning is about the benchmark library's own build")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
