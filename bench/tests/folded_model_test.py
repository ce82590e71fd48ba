#!/usr/bin/python3
"""The folded single-matrix model of the ONNX Runtime peer (bench/onnx_models.py)
gives the program's forecasts up to rounding, for every dataset's weights.

    folded_model_test.py ZARN_DLINEAR WEIGHTS_DIR

Windows: random walks (nothing like the training data, so the two heads do not
cancel) and steep ramps, whose first and last steps differ most from their
neighbours, so that a fault in the edge padding of the averaging matrix moves
the forecasts by far more than rounding does.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from onnx_models import CHANNELS, PRED_LEN, SEQ_LEN, folded_head, ettdata  # noqa: E402

DATASETS = ettdata.DATASETS
# float32 forecasts against a float64 product: rounding stays near 1e-5; a moving
# average one step off centre, or padded with zeros, moves them by 0.2 or more.
TOLERANCE = 1e-4


def windows():
    rng = np.random.default_rng(7)
    walks = np.cumsum(rng.normal(0.0, 0.3, (30, SEQ_LEN, CHANNELS)), axis=1)
    steps = np.arange(SEQ_LEN, dtype=np.float64)[None, :, None]
    slopes = np.linspace(-0.05, 0.05, 2 * CHANNELS).reshape(2, 1, CHANNELS)
    ramps = slopes * (steps - SEQ_LEN / 2)
    return np.concatenate([walks, ramps]).astype(np.float32)


def main():
    program, weights = sys.argv[1], sys.argv[2]
    x = windows()
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        path, out = os.path.join(work, "windows.f32"), os.path.join(work, "forecasts.f32")
        x.astype("<f4").tofile(path)
        for dataset in DATASETS:
            subprocess.run([program, "--data", dataset, "--windows", path, "--out", out], check=True,
                           stderr=subprocess.DEVNULL)
            ours = np.fromfile(out, dtype="<f4").reshape(-1, PRED_LEN, CHANNELS)
            w, b = folded_head(weights, dataset)
            folded = np.einsum("nsc,sj->njc", x.astype(np.float64), w) + b[None, :, None]
            diff = float(np.max(np.abs(folded - ours)))
            ok = diff < TOLERANCE
            failures += not ok
            print(f"{dataset}: largest difference {diff:.2e} ({'ok' if ok else 'FAILED'})")
    print(f"{len(DATASETS) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
