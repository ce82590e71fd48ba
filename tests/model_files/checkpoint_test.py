#!/usr/bin/python3
"""Checkpoints written by PyTorch, converted by tools/convert-checkpoint and
run by zarn-dlinear-model: for each variant, shared and per-channel heads,
the scalar reference's forecasts (zarn-model-reference) are close to
PyTorch's own forward of the same module (close, not equal: PyTorch sums in
another order), and the program gives the reference's bytes on every thread
count.
Bad checkpoints end the converter with one line, status 1, and no output.

    checkpoint_test.py BUILD_DIR       (status 77 without PyTorch)
"""

import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
    import torch
    from torch import nn
except ImportError:
    print("PyTorch is absent (bash tools/install-deps --bench): skipped")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"
CONVERT = os.path.join(ROOT, "tools", "convert-checkpoint")
BUILD = None  # from the command line


def program(name):
    folder = {"zarn-dlinear-model": "programs/zarn-dlinear-model", "zarn-synth-windows": "tools/synth-windows",
              "zarn-model-reference": "tools/model-reference"}[name]
    return os.path.join(BUILD, folder, name)


def run(*args):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True)


class MovingAverage(nn.Module):
    """The trend as training computes it: edges padded with copies of the
    first and last step, then a pooled mean of k steps."""

    def __init__(self, k):
        super().__init__()
        self.k = k
        self.pool = nn.AvgPool1d(kernel_size=k, stride=1, padding=0)

    def forward(self, x):  # (n, L, C)
        pad = (self.k - 1) // 2
        x = torch.cat([x[:, :1, :].repeat(1, pad, 1), x, x[:, -1:, :].repeat(1, pad, 1)], dim=1)
        return self.pool(x.permute(0, 2, 1)).permute(0, 2, 1)


class Family(nn.Module):
    """DLinear, NLinear or Linear with the training code's module names."""

    def __init__(self, variant, seq_len, pred_len, channels, individual, kernel_size=25):
        super().__init__()
        self.variant, self.individual, self.channels = variant, individual, channels

        def head():
            if individual:
                return nn.ModuleList(nn.Linear(seq_len, pred_len) for _ in range(channels))
            return nn.Linear(seq_len, pred_len)

        if variant == "DLinear":
            self.decomposition = MovingAverage(kernel_size)
            self.Linear_Seasonal, self.Linear_Trend = head(), head()
        else:
            self.Linear = head()

    def apply_head(self, layer, x):  # x (n, C, L) -> (n, C, H)
        if self.individual:
            return torch.stack([layer[c](x[:, c, :]) for c in range(self.channels)], dim=1)
        return layer(x)

    def forward(self, x):  # (n, L, C) -> (n, H, C)
        if self.variant == "DLinear":
            trend = self.decomposition(x)
            seasonal = x - trend
            out = self.apply_head(self.Linear_Seasonal, seasonal.permute(0, 2, 1)) + self.apply_head(
                self.Linear_Trend, trend.permute(0, 2, 1))
            return out.permute(0, 2, 1)
        last = x[:, -1:, :] if self.variant == "NLinear" else 0
        return self.apply_head(self.Linear, (x - last).permute(0, 2, 1)).permute(0, 2, 1) + last


# variant, L, H, C, individual, k: k = 1 and k > L, L = 1, H = 1, C = 1, a
# few shapes that are no multiple of a vector width, one of the sizes users train.
CONFIGS = [
    ("DLinear", 12, 5, 3, False, 25),
    ("DLinear", 30, 7, 4, True, 5),
    ("DLinear", 1, 1, 1, False, 1),
    ("DLinear", 96, 192, 21, True, 25),
    ("NLinear", 20, 9, 2, False, None),
    ("NLinear", 8, 3, 3, True, None),
    ("Linear", 16, 4, 5, False, None),
    ("Linear", 5, 6, 2, True, None),
]


class Checkpoints(unittest.TestCase):
    def test_each_configuration_runs_close_to_pytorch(self):
        torch.manual_seed(3)
        with tempfile.TemporaryDirectory() as tmp:
            for variant, l, h, c, individual, k in CONFIGS:
                label = f"{variant} L {l} H {h} C {c} {'per-channel' if individual else 'shared'} k {k}"
                module = Family(variant, l, h, c, individual, k or 25).eval()
                checkpoint = os.path.join(tmp, "model.pth")
                torch.save(module.state_dict(), checkpoint)
                options = [] if variant == "DLinear" else ["--variant", variant]
                options += [] if individual else ["--channels", c]
                options += ["--kernel-size", k] if k else []
                model = os.path.join(tmp, "model.safetensors")
                done = run(PYTHON, CONVERT, checkpoint, model, *options)
                self.assertEqual(done.returncode, 0, f"{label}: {done.stderr}")

                windows = os.path.join(tmp, "windows.bin")
                self.assertEqual(run(program("zarn-synth-windows"), 11, windows, "--model", model).returncode, 0)
                x = np.fromfile(windows, dtype="<f4").reshape(11, l, c)
                with torch.no_grad():
                    expected = module(torch.from_numpy(x)).numpy()
                reference = os.path.join(tmp, "reference.bin")
                done = run(program("zarn-model-reference"), model, windows, reference)
                self.assertEqual(done.returncode, 0, f"{label}: {done.stderr}")
                with open(reference, "rb") as f:
                    reference_bytes = f.read()
                got = np.frombuffer(reference_bytes, dtype="<f4").reshape(11, h, c)
                np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-5, err_msg=label)
                for threads in (1, 3):
                    out = os.path.join(tmp, f"out-{threads}.bin")
                    done = run(program("zarn-dlinear-model"), "--model", model, "--windows", windows,
                               "--threads", threads, "--out", out)
                    self.assertEqual(done.returncode, 0, f"{label}: {done.stderr}")
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), reference_bytes, f"{label}, {threads} threads")


def save(path, state):
    torch.save(state, path)


class Evil:
    def __reduce__(self):
        return (os.system, ("true",))


LINEAR = {"Linear.weight": torch.zeros(3, 4), "Linear.bias": torch.zeros(3)}
DLINEAR = {"Linear_Seasonal.weight": torch.zeros(3, 4), "Linear_Seasonal.bias": torch.zeros(3),
           "Linear_Trend.weight": torch.zeros(3, 4), "Linear_Trend.bias": torch.zeros(3)}

# (what, what the file holds or bytes, options, the message)
BAD = [
    ("not a checkpoint", b"hello", [], "not a loadable PyTorch checkpoint"),
    ("a pickle that runs code", {"Linear.weight": Evil()}, ["--variant", "Linear", "--channels", "1"],
     "not a loadable PyTorch checkpoint"),
    ("a bare tensor", torch.zeros(3), [], "not a state_dict"),
    ("a non-tensor entry", {**LINEAR, "epoch": 3}, ["--variant", "Linear", "--channels", "1"],
     "entry 'epoch' is not a named tensor"),
    ("integer weights", {**LINEAR, "Linear.bias": torch.zeros(3, dtype=torch.int32)},
     ["--variant", "Linear", "--channels", "1"], "tensor Linear.bias has dtype torch.int32"),
    ("double weights", {**LINEAR, "Linear.weight": torch.zeros(3, 4, dtype=torch.float64)},
     ["--variant", "Linear", "--channels", "1"], "has dtype torch.float64"),
    ("a foreign tensor", {**DLINEAR, "encoder.weight": torch.zeros(2)}, ["--channels", "1"],
     "tensor encoder.weight is not one of this model family"),
    ("variants mixed", {**DLINEAR, **LINEAR}, ["--channels", "1"], "tensors of DLinear and of NLinear/Linear mixed"),
    ("Linear heads without a variant", LINEAR, ["--channels", "1"], "say which with --variant"),
    ("DLinear heads called NLinear", DLINEAR, ["--variant", "NLinear", "--channels", "1"], "are DLinear, not NLinear"),
    ("shared heads without C", DLINEAR, [], "give --channels"),
    ("per-channel heads of another C",
     {"Linear.0.weight": torch.zeros(3, 4), "Linear.0.bias": torch.zeros(3), "Linear.1.weight": torch.zeros(3, 4),
      "Linear.1.bias": torch.zeros(3)}, ["--variant", "Linear", "--channels", "3"],
     "per-channel heads for 2 channels, not --channels 3"),
    ("a channel's head missing",
     {"Linear.0.weight": torch.zeros(3, 4), "Linear.0.bias": torch.zeros(3), "Linear.2.weight": torch.zeros(3, 4),
      "Linear.2.bias": torch.zeros(3)}, ["--variant", "Linear"], "tensor Linear.1.bias is missing"),
    ("shared and per-channel mixed", {**LINEAR, "Linear.0.weight": torch.zeros(3, 4)}, ["--variant", "Linear"],
     "shared and per-channel heads mixed"),
    ("a tensor missing", {k: v for k, v in DLINEAR.items() if k != "Linear_Trend.bias"}, ["--channels", "1"],
     "tensor Linear_Trend.bias is missing"),
    ("a bias of another horizon", {**DLINEAR, "Linear_Trend.bias": torch.zeros(4)}, ["--channels", "1"],
     "tensor Linear_Trend.bias has shape [4], expected [3]"),
    ("an even moving average", DLINEAR, ["--channels", "1", "--kernel-size", "24"], "--kernel-size 24 is even"),
    ("a moving average for Linear", LINEAR, ["--variant", "Linear", "--channels", "1", "--kernel-size", "5"],
     "Linear has no moving average"),
]


class BadCheckpoints(unittest.TestCase):
    def test_each_fault_is_one_line_and_no_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            for what, content, options, message in BAD:
                checkpoint = os.path.join(tmp, "bad.pth")
                if isinstance(content, bytes):
                    with open(checkpoint, "wb") as f:
                        f.write(content)
                else:
                    save(checkpoint, content)
                out = os.path.join(tmp, "out.safetensors")
                done = run(PYTHON, CONVERT, checkpoint, out, *options)
                self.assertEqual(done.returncode, 1, f"{what}: {done.stderr}")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, f"{what}: {done.stderr}")
                self.assertTrue(lines[0].startswith("error: convert-checkpoint: "), f"{what}: {lines[0]}")
                self.assertIn(message, lines[0], what)
                self.assertEqual(os.listdir(tmp), ["bad.pth"], what)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
