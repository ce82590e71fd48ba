#!/usr/bin/python3
"""zarn-dlinear-model end to end: the built-in models exported to model files
give exactly zarn-dlinear's bytes on every kernel, and a bad model file ends the run with
one line naming it, status 1, before the windows are read or anything is
written.

    model_program_test.py BUILD_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import model_file  # noqa: E402
from datasets import DATASETS  # noqa: E402

PYTHON = "/usr/bin/python3"
BUILD = None  # from the command line


def program(name):
    folder = {"zarn-dlinear": "programs/zarn-dlinear", "zarn-dlinear-model": "programs/zarn-dlinear-model",
              "zarn-synth-windows": "tools/synth-windows"}[name]
    return os.path.join(BUILD, folder, name)


def run(*args, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, env=env)


def offered_kernels(windows):
    """The kernels this processor runs, as a refused ZARN_KERNEL lists them."""
    done = run(program("zarn-dlinear"), "--data", "ETTh1", "--windows", windows, env=dict(os.environ, ZARN_KERNEL="?"))
    found = re.search(r"this processor offers ([a-z0-9_, ]+)\)", done.stderr)
    assert found, done.stderr
    return found.group(1).split(", ")


class BuiltinExports(unittest.TestCase):
    def test_every_builtin_model_gives_the_builtin_bytes(self):
        with tempfile.TemporaryDirectory() as tmp:
            windows = os.path.join(tmp, "windows.bin")
            self.assertEqual(run(program("zarn-synth-windows"), "37", windows).returncode, 0)
            for dataset in DATASETS:
                model = os.path.join(tmp, f"{dataset}.model")
                done = run(PYTHON, os.path.join(ROOT, "tools", "convert-checkpoint"), "--builtin", dataset, model)
                self.assertEqual(done.returncode, 0, done.stderr)
                builtin = os.path.join(tmp, "builtin.bin")
                done = run(program("zarn-dlinear"), "--data", dataset, "--windows", windows, "--out", builtin)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(builtin, "rb") as f:
                    expected = f.read()
                for kernel, threads in [(k, "1") for k in offered_kernels(windows)] + [("", "4")]:
                    out = os.path.join(tmp, f"file-{threads}.bin")
                    done = run(program("zarn-dlinear-model"), "--model", model, "--windows", windows,
                               "--threads", threads, "--out", out, "--repeats", "2",
                               env=dict(os.environ, ZARN_KERNEL=kernel))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertRegex(done.stderr, rf"^zarn-dlinear-model model={model} variant=DLinear L=336 H=96 "
                                     rf"C=7 individual=false k=25 windows=37 threads={threads} repeats=2 "
                                     r"predict_ms=\d+\.\d{3}\n$")
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), expected, f"{dataset}, kernel {kernel or 'default'}, {threads} threads")


class SyntheticWindows(unittest.TestCase):
    def test_a_shape_or_a_model_file_gives_windows_of_its_size(self):
        with tempfile.TemporaryDirectory() as tmp:
            def make(*shape):
                path = os.path.join(tmp, "w.bin")
                done = run(program("zarn-synth-windows"), "5", path, *shape)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(path, "rb") as f:
                    return f.read()
            builtin = make()
            self.assertEqual(make("--shape", "336", "7"), builtin)
            model = os.path.join(tmp, "small.model")
            with open(model, "wb") as f:
                f.write(small_file())
            self.assertEqual(len(make("--model", model)), 5 * 4 * 2 * 4)
            self.assertEqual(len(make("--shape", "3", "11")), 5 * 3 * 11 * 4)


SMALL = {"variant": "NLinear", "seq_len": 4, "pred_len": 3, "channels": 2, "individual": True}


def small_file():
    import numpy as np
    tensors = {n: np.full(s, 0.5, dtype=np.float32) for n, s in model_file.tensor_names(SMALL).items()}
    return model_file.encode(SMALL, tensors)


class BadModelFiles(unittest.TestCase):
    # (what, bytes of the model file, the message after "error: PATH: ")
    CASES = [
        ("windows passed as the model", b"\x00\x00\x80\x3f" * 8, "not a model file, or truncated"),
        ("empty", b"", "truncated: 0 bytes"),
        ("cut short", small_file()[:-1], "lies outside the data section"),
        ("header not JSON", b"\x04\x00\x00\x00\x00\x00\x00\x00{\"a\"", "header is not JSON"),
        ("even k", model_file.encode({**SMALL, "variant": "DLinear", "individual": False, "kernel_size": 4},
                                     {n: [[0.0] * 4] * 3 if n.endswith("weight") else [0.0] * 3
                                      for n in model_file.tensor_names({**SMALL, "variant": "DLinear",
                                                                        "individual": False})}),
         "kernel_size 4 is even"),
    ]

    def test_each_fault_is_one_line_before_the_windows_and_no_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            for what, data, message in self.CASES:
                path = os.path.join(tmp, "bad.model")
                with open(path, "wb") as f:
                    f.write(data)
                out = os.path.join(tmp, "out.bin")
                # The windows file does not exist: the model's fault must come first.
                done = run(program("zarn-dlinear-model"), "--model", path, "--windows", os.path.join(tmp, "none"),
                           "--out", out)
                self.assertEqual(done.returncode, 1, what)
                self.assertEqual(done.stdout, "", what)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, f"{what}: {done.stderr!r}")
                self.assertTrue(lines[0].startswith(f"error: {path}: "), f"{what}: {lines[0]}")
                self.assertIn(message, lines[0], what)
                self.assertFalse(os.path.exists(out), what)

    def test_a_moving_average_too_long_for_memory_is_refused_not_an_abort(self):
        # Valid (k > L is), but each row's padding would need hundreds of gigabytes.
        config = {"variant": "DLinear", "seq_len": 3, "pred_len": 2, "channels": 1, "individual": False,
                  "kernel_size": 1_000_000_001}
        tensors = {n: [[0.5] * 3] * 2 if n.endswith("weight") else [0.5] * 2
                   for n in model_file.tensor_names(config)}
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "long-k.model")
            with open(path, "wb") as f:
                f.write(model_file.encode(config, tensors))
            windows = os.path.join(tmp, "windows.bin")
            with open(windows, "wb") as f:
                f.write(bytes(4 * 3 * 2))
            out = os.path.join(tmp, "out.bin")
            done = run(program("zarn-dlinear-model"), "--model", path, "--windows", windows, "--out", out)
            self.assertEqual(done.returncode, 1, done.stderr)
            lines = done.stderr.splitlines()
            self.assertEqual(len(lines), 1, done.stderr)
            self.assertTrue(lines[0].startswith(f"error: {path}: cannot run this model: "), lines[0])
            self.assertIn("exceeds this machine's memory", lines[0])
            self.assertFalse(os.path.exists(out))

    def test_windows_of_another_shape_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "small.model")
            with open(path, "wb") as f:
                f.write(small_file())
            windows = os.path.join(tmp, "windows.bin")
            with open(windows, "wb") as f:
                f.write(bytes(4 * 4 * 2 * 3 + 4))  # three windows of 4 x 2 and a float
            done = run(program("zarn-dlinear-model"), "--model", path, "--windows", windows)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr, f"error: {windows}: size 100 is not a positive multiple of 32\n")

    def test_usage_names_the_model_option(self):
        done = run(program("zarn-dlinear-model"), "--data", "ETTh1", "--windows", "w")
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stderr.startswith("usage: zarn-dlinear-model --model FILE --windows FILE"), done.stderr)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
