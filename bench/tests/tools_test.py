#!/usr/bin/python3
"""The scripts and helper programs around zarn-dlinear end clearly: each bad
invocation of a table gives its status and one line saying why (never a
traceback), an interrupt leaves no half-made file, and the main job remakes a
windows file cut short and keeps the caller's relative paths.

    tools_test.py BUILD_DIR KERNEL_LIBRARY

BUILD_DIR is a build tree holding the programs (zarn-dlinear, zarn-synth-windows,
zarn-bench-*, zarn-reference-forecast); KERNEL_LIBRARY the kernel library
bench/mca reads. The CSV fixtures are made-up series, not the ETT data.
"""

import gzip
import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"
BUILD = KERNELS = None  # from the command line
WINDOW_BYTES = 336 * 7 * 4
HEADER = "date,HUFL,HULL,MUFL,MULL,LUFL,LULL,OT\n"
# Rows of the hourly and the 15-minute files (the end of their test splits).
ROWS = {"ETTh1": 14400, "ETTh2": 14400, "ETTm1": 57600, "ETTm2": 57600}


def program(name):
    return os.path.join(BUILD, {"zarn-dlinear": "programs/zarn-dlinear", "zarn-synth-windows": "tools/synth-windows",
                                "zarn-dlinear-latency": "programs/zarn-dlinear-latency",
                                "zarn-dlinear-model": "programs/zarn-dlinear-model",
                                "zarn-reference-forecast": "tools/reference-forecast"}.get(name, "bench"), name)


def csv_text(rows, bad_row=None):
    lines = [HEADER]
    for r in range(rows):
        cells = [f"{(r * 7 + c) % 13 * 0.5 - 3:.1f}" for c in range(7)]
        if r == bad_row:
            cells[2] = "abc"
        lines.append(f"2016-07-01 {r % 24:02d}:00:00," + ",".join(cells) + "\n")
    return "".join(lines)


def no_traceback(test, proc):
    test.assertNotIn("Traceback", proc.stderr)
    test.assertNotIn("Traceback", proc.stdout)


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zarn-tools-test-")
        t = cls.path
        with open(t("ETTh1.csv"), "w") as f:
            f.write(csv_text(ROWS["ETTh1"]))
        open(t("empty", "ETTh1.csv"), "w").close()
        with open(t("short", "ETTh1.csv"), "w") as f:
            f.write(csv_text(9999))
        with open(t("cell", "ETTh1.csv"), "w") as f:
            f.write(csv_text(ROWS["ETTh1"], bad_row=3))
        with gzip.open(t("whole.gz"), "wt") as f:
            f.write(csv_text(ROWS["ETTh1"]))
        with open(t("whole.gz"), "rb") as f:
            data = f.read()
        with open(t("cut", "ETTh1.csv.gz"), "wb") as f:
            f.write(data[: len(data) // 2])
        # A data folder of four datasets whose last file is cut short.
        for ds, rows in ROWS.items():
            with gzip.open(t("data", f"{ds}.csv.gz"), "wt") as f:
                f.write(csv_text(rows))
        with open(t("data", "ETTm2.csv.gz"), "rb") as f:
            data = f.read()
        with open(t("data", "ETTm2.csv.gz"), "wb") as f:
            f.write(data[: len(data) // 3])
        with open(t("nan.f32"), "wb") as f:
            f.write(b"\x00\x00\xc0\x7f" * 96 * 7 * 2)
        with open(t("zero.f32"), "wb") as f:
            f.write(bytes(96 * 7 * 4 * 2))
        with open(t("text.json"), "w") as f:
            f.write("not json\n")
        # Model files: one naming no dataset, one whose horizon has no published figure.
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import model_file
        import numpy as np

        for name, h, meta in (("anonymous", 96, {}), ("h48", 48, {"dataset": "etth1"})):
            config = {"variant": "Linear", "seq_len": 336, "pred_len": h, "channels": 7, "individual": False}
            tensors = {n: np.zeros(shape, np.float32) for n, shape in model_file.tensor_names(config).items()}
            model_file.write(t(name + ".safetensors"), config, tensors, meta)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def path(cls, *parts):
        p = os.path.join(cls.tmp, *parts)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p


class BadInvocations(Fixtures):
    def test_table(self):
        t, b = self.path, program
        bench = lambda name: os.path.join(ROOT, "bench", name)  # noqa: E731
        ett = lambda name: os.path.join(ROOT, "tools", "ett", name)  # noqa: E731
        built = ["--zarn", b("zarn-dlinear"), "--synth", b("zarn-synth-windows"), "--bench", b("zarn-bench-kernels")]
        run_benchmark = [os.path.join(ROOT, "tools", "run-benchmark")]
        windows_refusal = r"^run-benchmark: WINDOWS=.*: WINDOWS takes a whole number of windows .*from 1 to [\d,]+$"
        cases = [  # command, environment, status, a line of its standard error
            (run_benchmark, {"WINDOWS": "abc"}, 2, windows_refusal),
            (run_benchmark, {"WINDOWS": "-1"}, 2, windows_refusal),
            (run_benchmark, {"WINDOWS": "1.5"}, 2, windows_refusal),
            (run_benchmark, {"WINDOWS": "+8"}, 2, windows_refusal),
            (run_benchmark, {"WINDOWS": "0"}, 2, windows_refusal),
            (run_benchmark, {"WINDOWS": "99999999999"}, 2, windows_refusal),
            (run_benchmark, {"THREADS": "0"}, 2, r"^run-benchmark: THREADS=0: THREADS takes a whole number of threads"),
            (run_benchmark, {"REPEATS": "x"}, 2, r"^run-benchmark: REPEATS=x: REPEATS takes a whole number of repeats"),
            ([b("zarn-synth-windows")], {}, 2, r"^usage: zarn-synth-windows N OUT \[--shape L C \| --model FILE\]$"),
            ([b("zarn-synth-windows"), "abc", t("w")], {}, 2, r'^zarn-synth-windows: N must be .*, not "abc"$'),
            ([b("zarn-synth-windows"), "0", t("w")], {}, 2, r'^zarn-synth-windows: N must be .*, not "0"$'),
            ([b("zarn-synth-windows"), "99999999999", t("w")], {}, 1, r"windows need [\d,]+ bytes; .* has [\d,]+ free$"),
            ([b("zarn-synth-windows"), "2", os.path.join(self.tmp, "absent", "w")], {}, 1, r"^zarn-synth-windows: .*/w: No such file"),
            ([b("zarn-bench-kernels"), "--limit-probe", "portable", "--model", t("zero.f32")], {}, 1,
             r"^zarn-bench-kernels: --model .*zero.f32: header is not JSON: "),
            ([b("zarn-bench-kernels"), "--limit-probe", "portable", "--threads", "2"], {}, 2,
             r"^zarn-bench-kernels: usage: --limit-probe KERNEL \[--model FILE\] \[--threads T --windows N\]"),
            ([b("zarn-bench-kernels"), "--limit-probe", "portable", "--threads", "0", "--windows", "5"], {}, 2,
             r"^zarn-bench-kernels: usage: --limit-probe KERNEL"),
            ([b("zarn-bench-predict-calls"), "64", "0", "1"], {}, 2, r'^zarn-bench-predict-calls: CALLS must .*"0"$'),
            ([b("zarn-bench-predict-calls"), "abc", "1", "1"], {}, 2, r'WINDOWS must be .*, not "abc"$'),
            ([b("zarn-bench-predict-calls"), "64", "10", "0"], {}, 2, r'THREADS must be .*, not "0"$'),
            ([b("zarn-bench-pool-trace"), "64", "-1", "10"], {}, 2, r'^zarn-bench-pool-trace: THREADS must .*"-1"$'),
            ([b("zarn-bench-pool-trace"), "1", "1", "1", "1"], {}, 2, r"takes at most three numbers$"),
            ([b("zarn-reference-forecast"), "ETTx", t("zero.f32"), t("zero.f32")], {}, 2, r'unknown dataset "ETTx"$'),
            ([b("zarn-reference-forecast"), "ETTh1", t("zero.f32"), t("zero.f32"), "0"], {}, 2,
             r'SAMPLES must be .*, not "0"$'),
            ([bench("kernels"), "--min-time", "abc"], {}, 2, r"argument --min-time: 'abc' is not a number > 0$"),
            ([bench("kernels"), "--repetitions", "0"], {}, 2, r"argument --repetitions: '0' is not a whole number"),
            ([bench("kernels"), "--bench", "/nonexistent"], {}, 1, r"^error: kernels: /nonexistent is not built \("),
            ([bench("kernels"), "--bench", b("zarn-bench-kernels"), "--out", "/proc/nope"], {}, 1,
             r"^error: kernels: /proc/nope"),
            ([bench("scaling"), "--threads", "abc"], {}, 2, r"argument --threads: 'abc' is not a comma-separated"),
            ([bench("scaling"), "--threads", "1"], {}, 2, r"--threads: the table needs a thread count above 1"),
            ([bench("scaling"), "--windows", "16t"], {}, 2, r"argument --windows: '16t' is not"),
            ([bench("scaling"), "--rounds", "-1"], {}, 2, r"argument --rounds: '-1' is not a whole number >= 1$"),
            ([bench("scaling"), *built, "--quick", "--out", "/proc/nope"], {}, 1, r"^error: scaling: /proc/nope"),
            ([bench("pool"), "--rounds", "0"], {}, 2, r"argument --rounds: '0' is not a whole number >= 1$"),
            ([bench("pool"), *built, "--quick", "--out", "/proc/nope"], {}, 1, r"^error: pool: /proc/nope"),
            ([bench("compare"), "--windows", "abc"], {}, 2, r"argument --windows: 'abc' is not a comma-separated"),
            ([bench("compare"), "--min-seconds", "0"], {}, 2, r"argument --min-seconds: '0' is not a number > 0$"),
            ([bench("compare"), "--plot", t("missing.json")], {}, 1, r"^error: compare: results file .* does not exist$"),
            ([bench("compare"), "--plot", t("text.json")], {}, 1, r"^error: compare: .*text.json is not JSON"),
            ([bench("latency"), "--rounds", "0"], {}, 2, r"argument --rounds: '0' is not a whole number >= 1$"),
            ([bench("latency"), "--start-qps", "abc"], {}, 2, r"argument --start-qps: 'abc' is not a number > 0$"),
            ([bench("latency"), *built, "--latency", "/nonexistent"], {}, 1, r"^error: latency: /nonexistent is not built \("),
            ([bench("latency"), *built, "--latency", b("zarn-dlinear-latency"), "--quick", "--out", "/proc/nope"], {},
             1, r"^error: latency: /proc/nope"),
            ([bench("mca"), "--library", KERNELS, "--mca", "/bin/true"], {}, 1, r"/bin/true does not say its LLVM"),
            ([bench("mca"), "--library", "/etc/passwd"], {}, 1, r"^error: mca: objdump .* failed"),
            ([bench("mca"), "--library", KERNELS, "--out", "/proc/nope"], {}, 1, r"^error: mca: /proc/nope"),
            ([os.path.join(ROOT, "tools", "stress"), "--soak", "-1"], {}, 2, r"argument --soak: '-1' is not"),
            ([PYTHON, ett("make_windows.py"), t("empty", "ETTh1.csv"), "--windows", t("w")], {}, 1,
             r"^error: make_windows: .*ETTh1.csv: unexpected header ''$"),
            ([PYTHON, ett("make_windows.py"), t("cut", "ETTh1.csv.gz"), "--windows", t("w")], {}, 1,
             r"ETTh1.csv.gz: unreadable \(EOFError"),
            ([PYTHON, ett("make_windows.py"), t("cell", "ETTh1.csv"), "--windows", t("w")], {}, 1,
             r"unreadable \(ValueError: could not convert string 'abc'"),
            ([PYTHON, ett("make_windows.py"), t("short", "ETTh1.csv"), "--windows", t("w")], {}, 1,
             r"ETTh1: the train split ends at row 8,640, the series has 9,999 rows|the test split ends at row "
             r"14,400, the series has 9,999 rows"),
            ([PYTHON, ett("make_windows.py"), t("none", "ETTh1.csv"), "--windows", t("w")], {}, 1,
             r"^error: make_windows: CSV .*ETTh1.csv does not exist$"),
            ([PYTHON, ett("make_windows.py"), t("ETTh1.csv"), "--windows", "/proc/nope"], {}, 1,
             r"^error: make_windows: /proc/nope: cannot be written"),
            ([PYTHON, ett("make_windows.py"), t("ETTh1.csv"), "--windows", t("x"), "--truth", t("x")], {}, 1,
             r"x is named for two outputs$"),
            ([PYTHON, ett("make_windows.py"), t("ETTh1.csv"), "--windows", t("ETTh1.csv")], {}, 1,
             r"ETTh1.csv is both an input and an output$"),
            ([PYTHON, ett("score.py"), t("nan.f32"), t("zero.f32")], {}, 1,
             r"^error: score: no score: 1,344 of 1,344 forecast values are not finite$"),
            ([PYTHON, ett("check-accuracy"), "/nonexistent/bin", t("ETTh1.csv")], {}, 77, r"^SKIP: ETT data not found"),
            ([PYTHON, ett("check-accuracy"), "/nonexistent/bin", t("data")], {}, 1,
             r"^error: check-accuracy: /nonexistent/bin is not built"),
            ([PYTHON, ett("check-accuracy"), os.path.join(ROOT, "README.md"), t("data")], {}, 1,
             r"README.md is not an executable program$"),
            ([PYTHON, ett("check-accuracy"), b("zarn-dlinear"), t("data")], {}, 1,
             r"^error: check-accuracy: .*ETTm2.csv.gz: unreadable \(EOFError"),
            ([PYTHON, ett("check-accuracy"), "--model", t("text.json"), ett("numpy_forecast.py"), t("data")], {}, 1,
             r"^error: check-accuracy: .*text.json: not a readable model file"),
            ([PYTHON, ett("check-accuracy"), "--model", t("anonymous.safetensors"), ett("numpy_forecast.py"),
              t("data")], {}, 1, r'anonymous.safetensors: names no dataset \(metadata key "dataset"\)$'),
            ([PYTHON, ett("check-accuracy"), "--model", t("h48.safetensors"), ett("numpy_forecast.py"), t("data")], {},
             1, r"h48.safetensors: no published figure for ETTh1 at horizon 48$"),
        ]
        for cmd, env, status, line in cases:
            with self.subTest(cmd=" ".join(os.path.relpath(c, ROOT) if c.startswith("/") else c for c in cmd),
                              env=env):
                proc = subprocess.run(cmd, env={**os.environ, **env}, capture_output=True, text=True, timeout=120)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertRegex(proc.stderr, re.compile(line, re.M))
                no_traceback(self, proc)
                # The refusal is one line (the helpers' usage text follows it).
                self.assertLessEqual(len([x for x in proc.stderr.splitlines() if "error" in x.lower()]), 1)
        # No case left a file of a final name or a temporary behind.
        self.assertFalse([f for f in os.listdir(self.tmp) if f in ("w", "x") or ".partial-" in f])
        self.assertEqual(proc.stdout, "", "check-accuracy scored a dataset before it had read them all")

    def test_unwritable_truth_leaves_no_windows(self):
        windows = self.path("kept-out.f32")
        proc = subprocess.run([PYTHON, os.path.join(ROOT, "tools", "ett", "make_windows.py"), self.path("ETTh1.csv"),
                               "--windows", windows, "--truth", "/proc/nope"], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertFalse(os.path.exists(windows))
        # Given somewhere to go, the same command writes both, whole.
        truth = self.path("truth.f32")
        proc = subprocess.run([PYTHON, os.path.join(ROOT, "tools", "ett", "make_windows.py"), self.path("ETTh1.csv"),
                               "--windows", windows, "--truth", truth], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # The test split: the last 4 x 30 days of hours and the 336 before them, cut in windows of 336 + 96.
        n = (4 * 30 * 24 + 336) - (336 + 96) + 1
        self.assertEqual((os.path.getsize(windows), os.path.getsize(truth)), (n * WINDOW_BYTES, n * 96 * 7 * 4))


class ModelFileAccuracy(Fixtures):
    def test_scores_a_model_file_at_its_horizon(self):
        """check-accuracy --model runs the forecaster on the model's dataset at the model's
        horizon: a zero NLinear model is persistence, whose score the test works out itself."""
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import model_file
        import numpy as np

        h = 192
        config = {"variant": "NLinear", "seq_len": 336, "pred_len": h, "channels": 7, "individual": False}
        path = self.path("persistence.safetensors")
        model_file.write(path, config, {"Linear.weight": np.zeros((h, 336), np.float32),
                                        "Linear.bias": np.zeros(h, np.float32)}, {"dataset": "ETTh1"})
        proc = subprocess.run([PYTHON, os.path.join(ROOT, "tools", "ett", "check-accuracy"), "--model", path,
                               os.path.join(ROOT, "tools", "ett", "numpy_forecast.py"), self.path("data")],
                              capture_output=True, text=True, timeout=120)
        no_traceback(self, proc)
        row = proc.stdout.splitlines()[1].split()
        # The fixture's columns repeat every 13 rows (csv_text): the test split is rows
        # [11520 - 336, 14400) standardised by the train rows [0, 8640).
        raw = np.array([[(r * 7 + c) % 13 * 0.5 - 3 for c in range(7)] for r in range(14400)])
        series = ((raw - raw[:8640].mean(0)) / raw[:8640].std(0)).astype(np.float32).astype(np.float64)
        test = series[11520 - 336:]
        starts = range(len(test) - 336 - h + 1)
        d = np.stack([test[s + 336 : s + 336 + h] - test[s + 335] for s in starts])
        self.assertEqual(row[:2], ["persistence.safetensors", str(len(starts))])
        self.assertAlmostEqual(float(row[2]), float(np.mean(d * d)), places=5)
        self.assertAlmostEqual(float(row[3]), float(np.mean(np.abs(d))), places=5)
        self.assertEqual(row[4], "0.405/0.416")  # ETTh1's published figures at 192
        self.assertEqual(proc.returncode, 0 if row[-1] == "ok" else 1, proc.stdout + proc.stderr)


class Interrupt(Fixtures):
    def test_ctrl_c_leaves_nothing(self):
        """Ctrl-C in a bench script: one line, status 130, no results file and no temporary."""
        out = self.path("interrupted")
        proc = subprocess.Popen([os.path.join(ROOT, "bench", "scaling"), "--zarn", program("zarn-dlinear"), "--synth",
                                 program("zarn-synth-windows"), "--bench", program("zarn-bench-kernels"), "--threads",
                                 "2", "--windows", "64", "--rounds", "100000", "--min-seconds", "0.01", "--work",
                                 self.path("work", "x")[:-2], "--out", out],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for line in proc.stdout:  # wait until the rounds run
            if "1 point x" in line:
                break
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(err.strip().splitlines()[-1], "scaling: interrupted")
        self.assertNotIn("Traceback", err)
        left = [os.path.join(d, f) for d, _, files in os.walk(out) for f in files]
        self.assertEqual(left, [])


# A stand-in for zarn-dlinear whose times make bench/pool's targets hold:
# every pooled run a quarter of the single-thread time; FAKE_SLOW_THREADS
# names a thread count that takes ten times as long.
FAKE_PROGRAM = """#!/bin/sh
while [ $# -gt 0 ]; do case $1 in --threads) t=$2 ;; --repeats) r=$2 ;; --windows) w=$2 ;; --data) d=$2 ;; esac; shift 2; done
ms=25.000; [ "$t" = 1 ] && ms=100.000; [ "$t" = "${FAKE_SLOW_THREADS:-}" ] && ms=1000.000
n=$(($(stat -c %s "$w") / 9408))
echo "zarn-dlinear data=$d windows=$n threads=$t repeats=$r predict_ms=$ms" >&2
"""


class Outcomes(Fixtures):
    """What a bench script's status means: 0 measured (targets met or none),
    3 measured with a target missed (its closing line names it), 1 an error,
    2 misuse, 130 Ctrl-C with one line, whatever peer was running."""

    def test_targets_met_and_missed(self):
        fake = self.path("fake-zarn")
        with open(fake, "w") as f:
            f.write(FAKE_PROGRAM)
        os.chmod(fake, stat.S_IRWXU)
        pool = [os.path.join(ROOT, "bench", "pool"), "--zarn", fake, "--synth", program("zarn-synth-windows"),
                "--bench", program("zarn-bench-kernels"), "--rounds", "2", "--work", self.path("pool-work", "x")[:-2]]
        cases = [  # environment, status, closing line
            ({}, 0, r"^pool: measured; every target holds$"),
            ({"FAKE_SLOW_THREADS": "1000"}, 3,
             r"^pool: measured; 1 target missed \(status 3\): 1 window: 1,000 threads / cores threads 4\d\.00, "
             r"bound <= 1\.5$"),
            # Slow on all usable cores: the call's extra cost and both batches' scaling.
            ({"FAKE_SLOW_THREADS": str(len(os.sched_getaffinity(0)))}, 3,
             rf"^pool: measured; 3 targets missed \(status 3\): 1 window: {len(os.sched_getaffinity(0))} threads over "
             r"1 thread, us a call 900\.00, bound <= 10; 64 windows: .*; 4,096 windows: .*, bound >= 0\.85$"),
        ]
        for env, status, line in cases:
            with self.subTest(env=env):
                proc = subprocess.run(pool + ["--out", self.path("pool-out", str(len(env)), "x")[:-2]],
                                      env={**os.environ, **env}, capture_output=True, text=True, timeout=120)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertRegex(proc.stdout.splitlines()[-1], line)
                self.assertEqual(proc.stderr, "")

    def test_ctrl_c_while_a_peer_runs(self):
        """Ctrl-C reaches the whole foreground process group, as a terminal sends it."""
        if not (os.path.isdir(os.path.join(ROOT, "bench", "node_modules", "onnxruntime-node"))
                and subprocess.run([PYTHON, "-c", "import torch"], capture_output=True).returncode == 0):
            self.skipTest("the peers are not installed (bash tools/install-deps --bench)")
        built = ["--zarn", program("zarn-dlinear"), "--synth", program("zarn-synth-windows"), "--bench",
                 program("zarn-bench-kernels")]
        cases = [  # script, arguments, a line of its output once a peer runs
            ("compare", ["--quick"], "the peers' forecasts against ours"),
            ("latency", ["--quick", "--latency", program("zarn-dlinear-latency")], "latency: single stream,"),
        ]
        for script, args, running in cases:
            with self.subTest(script=script):
                work = self.path(f"{script}-work", "x")[:-2]
                proc = subprocess.Popen([os.path.join(ROOT, "bench", script), *built, *args, "--work", work, "--out",
                                         self.path(f"{script}-out", "x")[:-2]], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
                for line in proc.stdout:
                    if running in line:
                        break
                time.sleep(3)  # the peers started and busy
                peers = [pid for pid in os.listdir("/proc") if pid.isdigit() and work in self.cmdline(pid)]
                self.assertTrue(peers, "no peer running")
                os.killpg(proc.pid, signal.SIGINT)
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 130, err)
                # One line for the interrupt, the last; no peer's report of its own.
                self.assertEqual(err.strip().splitlines()[-1], f"{script}: interrupted")
                self.assertEqual(err.count("interrupted"), 1, err)
                self.assertNotIn("Traceback", err + out)
                self.assertNotIn("KeyboardInterrupt", err + out)
                time.sleep(0.5)
                self.assertEqual([pid for pid in peers if work in self.cmdline(pid)], [], "a peer outlived the script")

    @staticmethod
    def cmdline(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""


# A stand-in for zarn-dlinear that speaks the perf control channel as the
# program does. A pinned run (ZARN_CPUS) starts up FAKE_STAGGER seconds late per
# place of its CPU in the mask and fails before its clock on the CPU
# FAKE_FAIL_CPU names. On a control channel, its timed loop takes 0.2 s per
# place plus 0.2 s (cores of unequal speed), and it logs when its clock's start
# was acknowledged and how many copies of itself were running when its loop
# ended; without one, a pinned run is a filler and runs until it is killed.
FAKE_CONTROLLED = """#!/usr/bin/python3
import os, sys, time
args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
cpu = os.environ.get("ZARN_CPUS")
controlled = "ZARN_PERF_CTL_FD" in os.environ
place = sorted(os.sched_getaffinity(0)).index(int(cpu)) if cpu is not None else 0
if cpu is not None:
    if cpu == os.environ.get("FAKE_FAIL_CPU"):
        sys.exit("error: cannot start")
    time.sleep(float(os.environ["FAKE_STAGGER"]) * place)
    if not controlled:
        time.sleep(60)
def send(command):
    if not controlled:
        return
    os.write(int(os.environ["ZARN_PERF_CTL_FD"]), command)
    got = b""
    while not got.endswith(b"ack\\n"):
        byte = os.read(int(os.environ["ZARN_PERF_ACK_FD"]), 1)
        if not byte:
            sys.exit("error: perf control: no acknowledgement")
        got += byte
def copies():
    me = open("/proc/self/cmdline", "rb").read().split(b"\\0")[1]
    n = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            words = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\\0")
        except OSError:
            continue
        n += len(words) > 1 and words[1] == me
    return n
send(b"enable\\n")
started = time.monotonic()
time.sleep(0.2 * (place + 1) if cpu is not None and controlled else 0.02)
if cpu is not None and controlled:
    with open(os.path.join(os.environ["FAKE_LOG"], cpu), "w") as f:
        f.write(f"{started!r} {copies()}")
send(b"disable\\n")
n = os.path.getsize(args["--windows"]) // 9408
print(f"zarn-dlinear data={args['--data']} windows={n} threads={args['--threads']} repeats={args['--repeats']} "
      f"predict_ms=20.000", file=sys.stderr)
"""


class Scaling(Fixtures):
    def test_processes_are_measured_with_every_cpu_busy(self):
        """The T processes' timed loops start at once, however late each started
        up, and a CPU whose loop has ended stays busy until the last one ends;
        a process that fails before its clock ends the table with its error,
        leaving neither the others waiting nor a filler running."""
        fake = self.path("fake-zarn")
        with open(fake, "w") as f:
            f.write(FAKE_CONTROLLED)
        os.chmod(fake, stat.S_IRWXU)
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            self.skipTest("needs 2 CPUs: one process per CPU")
        threads = min(3, len(cpus))
        log = self.path("log", "x")[:-2]
        scaling = [os.path.join(ROOT, "bench", "scaling"), "--zarn", fake, "--synth", program("zarn-synth-windows"),
                   "--bench", program("zarn-bench-kernels"), "--threads", str(threads), "--windows", "16",
                   "--rounds", "1", "--min-seconds", "0.01", "--work", self.path("work", "x")[:-2]]
        env = {**os.environ, "FAKE_STAGGER": "0.3", "FAKE_LOG": log}
        proc = subprocess.run(scaling + ["--out", self.path("out", "x")[:-2]], env=env, capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        logs = []
        for name in os.listdir(log):
            with open(os.path.join(log, name)) as f:
                started, running = f.read().split()
                logs.append((float(started), int(running)))
        self.assertEqual(len(logs), threads)
        starts = [started for started, _ in logs]
        self.assertLess(max(starts) - min(starts), 0.15, starts)  # the start-ups spread over 0.3 s or more
        self.assertEqual([running for _, running in logs], [threads] * threads)  # each loop ended with all busy
        self.assertRegex(proc.stdout, r"the measured loops all ran at once for 0\.\d\d \(from")

        proc = subprocess.run(scaling + ["--out", self.path("out2", "x")[:-2]],
                              env={**env, "FAKE_FAIL_CPU": str(cpus[threads - 1])}, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertRegex(proc.stderr.strip(), r"^error: scaling: .*failed \(status 1\): error: cannot start$")
        left = subprocess.run(["pgrep", "-f", fake], capture_output=True, text=True).stdout.split()
        self.assertEqual(left, [])


class MainJob(Fixtures):
    """run-benchmark in a copy of the checkout whose build is the real one and
    whose cmake prints what a build with nothing to do prints (unless a test
    gives it other output)."""

    # What `cmake --build` prints with nothing to do: the re-check of the
    # globbed source folders comes every time.
    NO_WORK = "[0/2] Re-checking globbed directories...\nninja: no work to do.\n"

    def setUp(self):
        self.checkout = self.path("checkout", "x")[:-2]
        release = os.path.join(self.checkout, "build", "release")
        # The script and what its closing lines read.
        for part in ("tools/run-benchmark", "tools/main_job_report.py", "tools/script_io.py", "tools/model_file.py",
                     "bench/bench_machine.py", "machine/processor_kinds.hpp"):
            os.makedirs(os.path.dirname(os.path.join(self.checkout, part)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, part), os.path.join(self.checkout, part))
        for name in ("zarn-dlinear", "zarn-dlinear-model", "zarn-synth-windows", "zarn-bench-kernels"):
            link = os.path.join(release, os.path.relpath(program(name), BUILD))
            os.makedirs(os.path.dirname(link), exist_ok=True)
            if not os.path.lexists(link):
                os.symlink(program(name), link)
        open(os.path.join(release, "build.ninja"), "w").close()
        self.bin = self.path("fake-bin", "x")[:-2]
        self.build_output = self.path("fake-build-output")
        self.set_build(self.NO_WORK, 0)
        path = os.path.join(self.bin, "cmake")
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nif [ "$1" = --build ]; then cat {shlex.quote(self.build_output)}; '
                    f'exit $(cat {shlex.quote(self.build_output)}.status); fi\n')
        os.chmod(path, stat.S_IRWXU)
        self.windows = os.path.join(release, "default-windows-64.f32")

    def set_build(self, output, status):
        with open(self.build_output, "w") as f:
            f.write(output)
        with open(self.build_output + ".status", "w") as f:
            f.write(str(status))

    def run_job(self, cwd, *args, **env):
        env = {**os.environ, "PATH": self.bin + os.pathsep + os.environ["PATH"], "WINDOWS": "64", "THREADS": "1",
               "REPEATS": "1", **env}
        return subprocess.run([os.path.join(self.checkout, "tools", "run-benchmark"), *args], cwd=cwd, env=env,
                              capture_output=True, text=True, timeout=120)

    def test_build_line_only_when_the_build_has_work(self):
        cases = [  # what the build prints, its status, the job's status, the line before it (None: no such line)
            (self.NO_WORK, 0, 0, None),
            ("[0/2] Re-checking globbed directories...\n[1/2] Re-running CMake...\n-- Generating done\n"
             "ninja: no work to do.\n", 0, 0, None),
            ("[0/2] Re-checking globbed directories...\n[1/3] Building CXX object a.o\n[3/3] Linking x\n", 0, 0,
             "building release (sources changed)..."),
            ("[1/3] Building CXX object a.o\nFAILED: a.o\nerror: something\n", 1, 1,
             "building release (sources changed)..."),
        ]
        for output, build_status, status, line in cases:
            with self.subTest(output=output):
                self.set_build(output, build_status)
                proc = self.run_job(self.tmp)
                self.assertEqual(proc.returncode, status, proc.stderr)
                lines = proc.stderr.splitlines()
                if line is None:
                    self.assertFalse([x for x in lines if x.startswith("building")], proc.stderr)
                else:
                    self.assertEqual(lines[0], line)
                if build_status:  # the build's own output, then one line naming the failure
                    self.assertIn("FAILED: a.o", proc.stderr)
                    self.assertRegex(lines[-1], r"^run-benchmark: the build failed ")

    def test_cut_short_windows_file_is_made_again(self):
        # One window short is still a multiple of a window: the program would
        # run it silently on fewer windows.
        for size in (63 * WINDOW_BYTES, 64 * WINDOW_BYTES - 100):
            with self.subTest(size=size):
                with open(self.windows, "wb") as f:
                    f.write(bytes(size))
                proc = self.run_job(self.tmp)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("making 64 synthetic windows", proc.stderr)
                self.assertEqual(os.path.getsize(self.windows), 64 * WINDOW_BYTES)
                self.assertRegex(proc.stderr, r"(?m)^zarn-dlinear data=ETTh1 windows=64 threads=1 repeats=1 ")
                self.assertRegex(proc.stderr, r"(?m)^[\d,]+ windows/s \(median of 3 runs, range [\d,]+-[\d,]+; 64 "
                                              r"windows x 1 repeats\), kernel \w+ \(the default: .+\), .*, 1 thread$")
        self.assertFalse([f for f in os.listdir(os.path.dirname(self.windows)) if ".partial-" in f])

    def test_relative_paths_are_the_callers(self):
        cwd = self.path("elsewhere", "x")[:-2]
        subprocess.run([program("zarn-synth-windows"), "64", os.path.join(cwd, "mine.f32")], check=True)
        proc = self.run_job(cwd, "--windows", "mine.f32", "--out", "rel.f32", "--json", "mine.json")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.path.getsize(os.path.join(cwd, "rel.f32")), 64 * 96 * 7 * 4)
        self.assertFalse(os.path.exists(os.path.join(self.checkout, "rel.f32")))
        self.assertTrue(os.path.isfile(os.path.join(cwd, "mine.json")))

    def test_json_document_agrees_with_the_lines(self):
        """The document holds every run as its report line says, the figures
        derived from them, and the facts the lines print; by default it goes
        beside the bench results and the last line names it."""
        for env in ({}, {"ZARN_KERNEL": "sse2_pairs"}):
            with self.subTest(env=env):
                proc = self.run_job(self.tmp, **env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                lines = proc.stderr.splitlines()
                m = re.match(r"^limit probe ([\d,]+) windows/s a core \((\d+)-bit, measured after each run\); the runs' "
                             r"median ratio to it = (\d\.\d\d) of this processor's limit at 1 thread; JSON: (\S+)$",
                             lines[-1])
                self.assertTrue(m, lines[-1])
                self.assertTrue(m.group(4).startswith(os.path.join(self.checkout, "build", "results", "")))
                with open(m.group(4)) as f:
                    doc = json.load(f)
                reports = [x for x in lines if x.startswith("zarn-dlinear ")]
                self.assertEqual([r["report"] for r in doc["runs"]], reports)
                for r in doc["runs"]:
                    self.assertEqual(r["report"], f"zarn-dlinear data=ETTh1 windows=64 threads=1 repeats=1 "
                                                  f"predict_ms={r['predict_ms']:.3f}")
                    self.assertAlmostEqual(r["windows_per_s"], 64 / (r["predict_ms"] / 1000), delta=1e-6)
                    self.assertAlmostEqual(r["of_limit_per_core"],
                                           r["windows_per_s"] / r["limit_probe_windows_per_s"], delta=1e-9)
                rates = sorted(r["windows_per_s"] for r in doc["runs"])
                self.assertEqual(doc["windows_per_s"], {"median": rates[1], "lowest": rates[0], "highest": rates[2]})
                ratios = sorted(r["of_limit_per_core"] for r in doc["runs"])
                self.assertEqual(doc["limit"]["of_limit_per_core"], ratios[1])
                self.assertEqual(m.group(3), f"{ratios[1]:.2f}")
                self.assertEqual(m.group(1), f"{doc['limit']['windows_per_s_per_core']['median']:,.0f}")
                listing = subprocess.run([program("zarn-bench-kernels"), "--list-kernels"], capture_output=True,
                                         text=True, check=True).stdout
                default, reason = re.search(r"^(\w+) (\d+) runs default: (.+)$", listing, re.M).group(1, 3)
                kernel = env.get("ZARN_KERNEL", default)
                bits = re.search(rf"^{kernel} (\d+) ", listing, re.M).group(1)
                self.assertEqual((doc["limit"]["probe_bits"], m.group(2)), (int(bits), bits))
                self.assertEqual(doc["kernel"], {"name": kernel, "chosen_by": "ZARN_KERNEL" if env else "default",
                                                 "default": default, "default_reason": reason})
                self.assertIn(f"kernel {kernel} (" + (f"ZARN_KERNEL; the default here: {default}" if env else
                                                      f"the default: {reason}") + ")", lines[-2])
                self.assertIn(doc["processor"]["label"], lines[-2])
                self.assertEqual((doc["threads"], doc["windows"], doc["repeats"], doc["data"]), (1, 64, 1, "ETTh1"))
                self.assertEqual(doc["cpus"]["usable"], len(os.sched_getaffinity(0)))
                for key in ("date", "commit", "compiler", "command", "processor", "load_average"):
                    self.assertIn(key, doc)

    def test_model_file_run(self):
        """--model: the model program's report lines, the model's variant and
        shape in the JSON, and a probe of that model's own operation mix (a
        model of about 1/50 of the built-in's operations: its probe is far
        above the built-in model's)."""
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import model_file
        config = {"variant": "DLinear", "seq_len": 48, "pred_len": 24, "channels": 4, "individual": True,
                  "kernel_size": 7}
        model = self.path("small.safetensors")
        model_file.write(model, config, {n: [[0.01] * s[1]] * s[0] if len(s) == 2 else [0.0] * s[0]
                                         for n, s in model_file.tensor_names(config).items()})
        proc = self.run_job(self.tmp, "--model", model, "--json", self.path("model.json"), REPEATS="50")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stderr.splitlines()
        fields = f"zarn-dlinear-model model={model} variant=DLinear L=48 H=24 C=4 individual=true k=7 windows=64 "
        reports = [x for x in lines if x.startswith("zarn-dlinear-model ")]
        self.assertEqual(len(reports), 3, proc.stderr)
        for line in reports:
            self.assertRegex(line, "^" + re.escape(fields) + r"threads=1 repeats=50 predict_ms=\d+\.\d{3}$")
        m = re.match(r"^limit probe [\d,]+ windows/s a core \(\d+-bit, this model's operation mix, measured after "
                     r"each run\); the runs' median ratio to it = \d\.\d\d of this processor's limit at 1 thread; "
                     r"JSON: (\S+)$", lines[-1])
        self.assertTrue(m, lines[-1])
        with open(m.group(1)) as f:
            doc = json.load(f)
        shape = {"file": model, "variant": "DLinear", "seq_len": 48, "pred_len": 24, "channels": 4,
                 "individual": True, "kernel_size": 7}
        self.assertEqual((doc["data"], doc["model"], doc["windows"], doc["repeats"]), (None, shape, 64, 50))
        self.assertEqual([r["report"] for r in doc["runs"]], reports)
        self.assertEqual([(r["data"], r["model"]) for r in doc["runs"]], [(None, shape)] * 3)
        builtin = subprocess.run([program("zarn-bench-kernels"), "--limit-probe", doc["kernel"]["name"]],
                                 capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(int(builtin[0]), doc["limit"]["probe_bits"])
        # The probe the job runs after each run: on the run's threads at once, the same width.
        together = subprocess.run([program("zarn-bench-kernels"), "--limit-probe", doc["kernel"]["name"], "--threads",
                                   "2", "--windows", "2000"], capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(int(together[0]), doc["limit"]["probe_bits"])
        # Windows/s a core, not of both threads: about one core's best (less on a busy machine).
        self.assertGreater(float(together[1]), 0.1 * float(builtin[1]))
        self.assertLess(float(together[1]), 1.5 * float(builtin[1]))
        self.assertGreater(doc["limit"]["windows_per_s_per_core"]["lowest"], 10 * float(builtin[1]))

    def test_calibration_sets_the_repeats(self):
        """Without REPEATS: the run the count was scaled from lasted at least
        0.4 s (a warm-up came before it), and the count is that run's repeats
        scaled to 2 s."""
        proc = self.run_job(self.tmp, "--json", self.path("calibrated.json"), REPEATS="")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(self.path("calibrated.json")) as f:
            doc = json.load(f)
        calibration = doc["calibration"]
        self.assertGreaterEqual(calibration["predict_ms"], 400)
        self.assertGreater(calibration["repeats"], 1)
        self.assertEqual(doc["repeats"], round(calibration["repeats"] * 2000 / calibration["predict_ms"]))
        self.assertEqual({r["repeats"] for r in doc["runs"]}, {doc["repeats"]})

    def test_json_refusals(self):
        for args, status, line in (
            (["--json", self.tmp], 2, r"^run-benchmark: --json .*: a directory$"),
            (["--json", "/proc/nope/x.json"], 1, r"^run-benchmark: --json /proc/nope/x.json: cannot be written$"),
            (["--json"], 2, r"^run-benchmark: --json needs a file$"),
        ):
            with self.subTest(args=args):
                proc = self.run_job(self.tmp, *args)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertRegex(proc.stderr.strip(), line)


if __name__ == "__main__":
    BUILD, KERNELS = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    unittest.main()
