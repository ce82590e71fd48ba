#!/usr/bin/python3
"""Validation scores of the closed-form ridge fit for a grid of penalties.

Only the validation split is scored: this is how the ridge warm start's penalty
is chosen.  usage: sweep_ridge.py DATA_DIR [LAMBDA ...]
"""

import os
import sys

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ett"))
import ettdata  # noqa: E402
import train  # noqa: E402


def main():
    data_dir = sys.argv[1]
    lams = [float(v) for v in sys.argv[2:]] or [0.0, 1e-3, 1e-2, 3e-2, 1e-1, 3e-1, 1.0, 3.0, 10.0, 30.0]
    torch.set_num_threads(2)
    for ds in ettdata.DATASETS:
        splits = ettdata.load_splits(data_dir, ds)
        xtr, ytr = (torch.from_numpy(a) for a in ettdata.make_windows(splits["train"]))
        xva, yva = (torch.from_numpy(a) for a in ettdata.make_windows(splits["val"]))
        for prior in ("zero", "mean", "last"):
            for lam in lams:
                m = train.DLinear()
                train.ridge_warm_start(m, xtr, ytr, lam, prior)
                mse, mae = train.evaluate(m, xva, yva)
                print(f"{ds} ridge {prior} {lam:g}: val mse {mse:.6f} mae {mae:.6f}", flush=True)


if __name__ == "__main__":
    main()
