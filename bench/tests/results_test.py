#!/usr/bin/python3
"""What the bench scripts write and where: processor folder names, count
labels, the estimate of the time left, and that every results file kept in
bench/results names its processor, core count, kernel and date and sits in
its processor's folder.

    results_test.py
"""

import glob
import json
import os
import re
import sys
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import bench_machine  # noqa: E402
from bench_machine import Progress, count, processor_slug  # noqa: E402

# The header line of every results file: processor, cores, kernel, date.
MACHINE_LINE = re.compile(r"^- processor: (.+), (\d+) cores?; kernel: (\w+)\b.*; date: (\d{4}-\d\d-\d\d \d\d:\d\d UTC)$",
                          re.M)


class Names(unittest.TestCase):
    def test_processor_slug(self):
        cases = [
            ("Intel(R) Xeon(R) Processor @ 2.00GHz (Skylake-SP, family 06h model 55h stepping 4)", 16,
             "intel-xeon-2.00ghz-skylake-sp-family-06h-model-55h-16-cores"),
            ("AMD EPYC (Zen 4, family 19h model 11h stepping 1)", 15, "amd-epyc-zen4-family-19h-model-11h-15-cores"),
            ("AMD EPYC (Zen 1, family 17h model 01h)", 15, "amd-epyc-zen1-family-17h-model-01h-15-cores"),
            ("AMD EPYC (family 19h model a0h stepping 2)", 8, "amd-epyc-family-19h-model-a0h-8-cores"),
            ("Arm (Neoverse N1, implementer 41h part d0ch)", 64, "arm-neoverse-n1-implementer-41h-part-d0ch-64-cores"),
            ("AMD EPYC", 15, "amd-epyc-15-cores"),
            ("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 12, "intel-core-i7-8700-3.20ghz-12-cores"),
            ("AMD Ryzen 9 5950X 16-Core Processor", 32, "amd-ryzen-9-5950x-16-core-32-cores"),
            ("  Some/Odd  Name  ", 1, "some-odd-name-1-cores"),
            ("", 4, "unknown-processor-4-cores"),
        ]
        for model, cores, slug in cases:
            with self.subTest(model=model):
                self.assertEqual(processor_slug(model, cores), slug)

    def test_processor_kind(self):
        """CPUID numbers (decimal in /proc/cpuinfo) in hex, the name where the
        table knows the model (and the stepping where one model holds two)."""
        amd = {"vendor_id": "AuthenticAMD"}
        intel = {"vendor_id": "GenuineIntel"}
        cases = [
            ({**amd, "cpu family": "25", "model": "17", "stepping": "1"}, "Zen 4, family 19h model 11h stepping 1"),
            ({**amd, "cpu family": "23", "model": "1", "stepping": "2"}, "Zen 1, family 17h model 01h stepping 2"),
            ({**amd, "cpu family": "25", "model": "1", "stepping": "1"}, "Zen 3, family 19h model 01h stepping 1"),
            ({**amd, "cpu family": "26", "model": "2", "stepping": "0"}, "Zen 5, family 1ah model 02h stepping 0"),
            ({**amd, "cpu family": "25", "model": "160", "stepping": "2"}, "family 19h model a0h stepping 2"),
            ({**intel, "cpu family": "6", "model": "85", "stepping": "4"}, "Skylake-SP, family 06h model 55h stepping 4"),
            ({**intel, "cpu family": "6", "model": "85", "stepping": "7"},
             "Cascade Lake, family 06h model 55h stepping 7"),
            ({**intel, "cpu family": "6", "model": "143", "stepping": "8"},
             "Sapphire Rapids, family 06h model 8fh stepping 8"),
            # The same numbers from another vendor are not that design.
            ({**intel, "cpu family": "25", "model": "17", "stepping": "1"}, "family 19h model 11h stepping 1"),
            ({"CPU implementer": "0x41", "CPU part": "0xd0c"}, "Neoverse N1, implementer 41h part d0ch"),
            ({"CPU implementer": "0x61", "CPU part": "0x022"}, "implementer 61h part 022h"),
            ({"model name": "Odd"}, None),
        ]
        for fields, kind in cases:
            with self.subTest(fields=fields):
                self.assertEqual(bench_machine.processor_kind(fields), kind)

    def test_count(self):
        cases = [(1, "window", "1 window"), (64, "window", "64 windows"), (4096, "window", "4,096 windows"),
                 (65536, "thread", "65,536 threads"), (0, "round", "0 rounds"), (1, "core", "1 core")]
        for n, unit, text in cases:
            with self.subTest(n=n, unit=unit):
                self.assertEqual(count(n, unit), text)


class TimeLeft(unittest.TestCase):
    """A step's time comes back when its key comes back; unseen keys take the mean."""

    def test_estimate(self):
        clock = [0.0]
        with mock.patch.object(bench_machine.time, "monotonic", lambda: clock[0]):
            p = Progress(["a", "b", "c", "a", "b", "c"], first_guess=100.0)
            self.assertEqual(p.seconds_left(), 100.0)
            steps = [  # (seconds the step takes, seconds left after it)
                (1.0, 5 * 1.0),  # only a is known: the mean (1) for every step to come
                (3.0, 2.0 + 1.0 + 3.0 + 2.0),  # c unseen: mean 2; then a 1, b 3, c 2
                (2.0, 1.0 + 3.0 + 2.0),
                (5.0, 3.0 + 2.0),  # a now took 5: the last time counts
                (1.0, 2.0),
                (1.0, 0.0),
            ]
            for took, left in steps:
                clock[0] += took
                p.step()
                self.assertAlmostEqual(p.seconds_left(), left)
            self.assertEqual(p.where(), "[6/6, about 0 s left]")

        self.assertEqual(Progress(["x"]).left(), "time left unknown")


class Record(unittest.TestCase):
    """bench/results holds one folder per processor, and every file in it
    names that processor, its core count, the kernel and the date."""

    def test_every_results_file_names_its_machine(self):
        folders = [d for d in glob.glob(os.path.join(bench_machine.RECORD, "*")) if os.path.isdir(d)]
        self.assertTrue(folders, "no processor folder in bench/results")
        loose = [f for f in os.listdir(bench_machine.RECORD)
                 if os.path.isfile(os.path.join(bench_machine.RECORD, f)) and f != "README.md"]
        self.assertEqual(loose, [], "results files outside a processor folder")
        for folder in folders:
            if os.path.basename(folder) == "llvm-mca":
                # llvm-mca's models of cores not at hand: each file names the
                # tool, the compiler of the code it read, and the date.
                for name in os.listdir(folder):
                    with open(os.path.join(folder, name)) as f:
                        text = f.read()
                    self.assertRegex(text, r"(?m)^- llvm-mca [\d.]+ .*compiled by ")
                    self.assertRegex(text, r"(?m)^- date: \d{4}-\d\d-\d\d \d\d:\d\d UTC")
                continue
            files = sorted(os.listdir(folder))
            self.assertTrue(files, folder)
            for name in files:
                path = os.path.join(folder, name)
                with self.subTest(path=os.path.relpath(path, bench_machine.ROOT)):
                    if name.endswith(".md"):
                        with open(path) as f:
                            m = MACHINE_LINE.search(f.read())
                        self.assertIsNotNone(m, "no '- processor: ...; kernel: ...; date: ...' line")
                        cpu, cores = m.group(1), int(m.group(2))
                    elif name.endswith(".json"):
                        with open(path) as f:
                            meta = json.load(f)
                        for key in ("cpu", "cores", "kernel", "date"):
                            self.assertIn(key, meta)
                        cpu, cores = meta["cpu"], meta["cores"]
                    elif name.endswith(".png"):
                        self.assertTrue(os.path.exists(os.path.splitext(path)[0] + ".json"),
                                        "a plot without the json it is drawn from")
                        continue
                    else:
                        self.fail("unknown kind of results file")
                    self.assertEqual(os.path.basename(folder), processor_slug(cpu, cores))


if __name__ == "__main__":
    unittest.main()
