#!/usr/bin/python3
"""bench/latency end to end with --quick on the built programs and the
installed peers: the results files hold every round and the ratios taken
within each round, the table reports them with their spread, the curve holds
every setting's rates up to its peak for ours and each peer and is plotted,
bench/diff reads the JSON, and Ctrl-C stops the script and its peers and
leaves no file.

    latency_script_test.py BUILD_DIR      (exit 77 without the peers)
"""

import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
ROUNDS = 4  # the fewest on which bench/diff runs its test
PEERS = ("torch", "ort", "ort_folded")

missing = [m for m in ("torch", "numpy") if importlib.util.find_spec(m) is None]
if missing or not os.path.isdir(os.path.join(BENCH, "node_modules", "onnxruntime-node")) or not shutil.which("node"):
    print("the peers are not installed (bash tools/install-deps --bench)")
    sys.exit(77)


def command(build, work, out, *extra):
    return [os.path.join(BENCH, "latency"), "--quick", "--work", work, "--out", out,
            "--zarn", os.path.join(build, "programs", "zarn-dlinear", "zarn-dlinear"),
            "--latency", os.path.join(build, "programs", "zarn-dlinear-latency", "zarn-dlinear-latency"),
            "--synth", os.path.join(build, "tools", "synth-windows", "zarn-synth-windows"),
            "--bench", os.path.join(build, "bench", "zarn-bench-kernels"), *extra]


class QuickRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zarn-latency-test-")
        cls.work = os.path.join(cls.tmp, "work")
        cls.proc = subprocess.run(command(BUILD, cls.work, os.path.join(cls.tmp, "out"), "--rounds", str(ROUNDS)),
                                  capture_output=True, text=True, timeout=600)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def results(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        (folder,) = os.listdir(os.path.join(self.tmp, "out"))
        self.assertRegex(folder, r"-\d+-cores$")
        stem = os.path.join(self.tmp, "out", folder, "latency")
        self.assertEqual(sorted(os.listdir(os.path.dirname(stem))),
                         ["latency-curve.png", "latency.json", "latency.md"])
        with open(stem + ".json") as f:
            meta = json.load(f)
        with open(stem + ".md") as f:
            return stem, meta, f.read()

    def test_rounds_and_ratios(self):
        _, meta, text = self.results()
        rows = {r["name"]: r["rounds"] for r in meta["results"]}
        for q in ("p50", "p99"):
            ss = rows[f"single stream {q} us"]
            self.assertEqual(sorted(ss), sorted(("ours",) + PEERS))
            self.assertTrue(all(len(v) == ROUNDS and all(x > 0 for x in v) for v in ss.values()), ss)
            # Each ratio pairs the two figures of one round.
            for key in PEERS:
                self.assertEqual(meta["ratios"][q][key], [p / o for p, o in zip(ss[key], ss["ours"])])
        per_call = rows["main program us per call"]["zarn-dlinear"]
        self.assertEqual(meta["ratios"]["p50_over_per_call"],
                         [o / c for o, c in zip(rows["single stream p50 us"]["ours"], per_call)])
        self.assertEqual(len(rows["offline windows/s"]["zarn-dlinear"]), 3)
        self.assertEqual(sorted(meta["peaks"]), ["1000", "500", "5000"])
        spread = r"[\d.,]+ \(IQR [\d.,]+-[\d.,]+\)"
        for line in (r"^- processor: .*; kernel: \w+; date: ",
                     r"^- steadiness: the main program's time per call, 4 runs against their medians: from -",
                     rf"^\| zarn-dlinear-latency \| {spread} \| {spread} \| - \| - \|$",
                     r"; ours p50 / that: [\d.]+ x \(IQR [\d.]+-[\d.]+, 4 rounds\); ours p99 / p50: [\d.]+ x ",
                     r"^\| 1 ms \| "):
            self.assertRegex(text, re.compile(line, re.M))
        # One row per peer, its ratios to ours with their spread and round count.
        self.assertEqual(len(re.findall(r"^\| .* \| [\d.]+ x \(IQR [\d.]+-[\d.]+, 4 rounds\) \| [\d.]+ x \(IQR "
                                        r"[\d.]+-[\d.]+, 4 rounds\) \|$", text, re.M)), len(PEERS))

    def test_curve(self):
        stem, meta, text = self.results()
        settings = [(s["servers"], s["max_batch"]) for s in meta["curve"]]
        self.assertIn((1, 1), settings)
        self.assertIn((1, 16), settings)
        rows = 0
        for setting in meta["curve"]:
            rates = [p["qps"] for p in setting["rates"]]
            self.assertEqual(rates, sorted(rates))
            if setting["peak_qps"]:
                self.assertEqual(len(rates), 5)
                self.assertAlmostEqual(rates[-1], setting["peak_qps"])
            for point in setting["rates"]:
                rows += 1
                self.assertTrue(0 < point["ours"][0] <= point["ours"][1], point)
                for key in PEERS:  # a figure pair, or overloaded
                    self.assertTrue(point[key] is None or 0 < point[key][0] <= point[key][1], (key, point))
        table = text[text.index("## The curve"):]
        self.assertEqual(len(re.findall(r"^\| \d+ x \d+ \| [\d,]+ \|", table, re.M)), rows)
        with open(stem + "-curve.png", "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_diff_reads_it(self):
        stem, meta, _ = self.results()
        proc = subprocess.run([os.path.join(BENCH, "diff"), stem + ".json", stem + ".json"], capture_output=True,
                              text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        names = tuple(f"| {r['name']} |" for r in meta["results"])
        rows = [line for line in proc.stdout.splitlines() if line.startswith(names)]
        expected = sum(len(r["rounds"]) for r in meta["results"])
        self.assertEqual(len(rows), expected, proc.stdout)
        for row in rows:  # the same rounds on both sides; the offline runs are too few for the test
            self.assertRegex(row, r"\| 1\.000 \| (4, 4 \| 1\.000 \| within the noise|"
                                  r"3, 3 \| - \| ranges overlap \(too few rounds for the test\)) \|$")


class Interrupt(unittest.TestCase):
    def test_ctrl_c_stops_the_peers(self):
        tmp = tempfile.mkdtemp(prefix="zarn-latency-interrupt-")
        out = os.path.join(tmp, "out")
        try:
            proc = subprocess.Popen(command(BUILD, os.path.join(tmp, "work"), out, "--rounds", "100000"),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for line in proc.stdout:  # wait until the rounds run
                if "single stream round 1/" in line:
                    break
            time.sleep(0.5)
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                children = [int(pid) for pid in f.read().split()]
            self.assertGreaterEqual(len(children), len(PEERS))
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 130, err)
            self.assertEqual(err.strip().splitlines()[-1], "latency: interrupted")
            self.assertNotIn("Traceback", err)
            self.assertEqual([os.path.join(d, f) for d, _, files in os.walk(out) for f in files], [])
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and any(alive(pid) for pid in children):
                time.sleep(0.1)
            self.assertEqual([pid for pid in children if alive(pid)], [])
        finally:
            shutil.rmtree(tmp)


def alive(pid):
    """A process that runs (a zombie has stopped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
