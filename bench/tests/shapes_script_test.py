#!/usr/bin/python3
"""bench/shapes' full table (--part full) end to end on two small configurations: results under
OUT/<processor>/ only, every round kept with its own probe, and a shapes.md
that names the machine and holds one row per configuration with its
fraction of the limit.

    shapes_script_test.py ZARN_BENCH_SHAPES
"""

import json
import re
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, BENCH)
from bench_machine import cpu_model, machine_cores, processor_slug  # noqa: E402

PROGRAM = None  # set from the command line


class ShapesScript(unittest.TestCase):
    def test_short_run(self):
        pattern = "^BM_Shape/Linear/.*/L:96/H:96/C:7/"
        with tempfile.TemporaryDirectory() as out:
            proc = subprocess.run([sys.executable, os.path.join(BENCH, "shapes"), "--bench", PROGRAM, "--part", "full",
                                   "--repetitions", "2", "--min-time", "0.01", "--filter", pattern, "--out", out],
                                  capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            folder = os.path.join(out, processor_slug(cpu_model(), machine_cores()))
            self.assertEqual(os.listdir(out), [os.path.basename(folder)])
            self.assertEqual(sorted(os.listdir(folder)), ["shapes.json", "shapes.md"])
            with open(os.path.join(folder, "shapes.md")) as f:
                text = f.read()
            with open(os.path.join(folder, "shapes.json")) as f:
                runs = json.load(f)["results"]
        self.assertEqual(sorted(r["name"].split("/")[2] for r in runs), ["per_channel", "shared"])
        for r in runs:
            self.assertEqual(len(r["rounds"]["of_limit"]), 2)
            self.assertEqual(len(r["rounds"]["limit_windows_per_s"]), 2)
        self.assertRegex(text, rf"(?m)^- processor: {re.escape(cpu_model())}, \d+ cores?; kernel: \w+; ")
        # The probe runs between the timed calls, so on a machine whose speed moves meanwhile
        # a short run's fraction can pass 1.
        self.assertRegex(text, r"(?m)^\| Linear \| shared \| 96 \| 96 \| 7 \| [\d,]+ \| \d+\.\d{3} \(")
        self.assertRegex(text, r"(?m)^\| Linear \| per-channel \| 96 \| 96 \| 7 \| [\d,]+ \| \d+\.\d{3} \(")
        self.assertRegex(text, r"(?m)^\d of 2 configurations at 0\.8 of their limit or more\.$")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
