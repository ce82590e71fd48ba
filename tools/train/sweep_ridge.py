#!/usr/bin/python3
"""Validation scores of the closed-form ridge fit of DLinear for a grid of penalties.

Only the validation split is scored: this is how the ridge warm start's penalty
is chosen.  usage: sweep_ridge.py DATA_DIR [LAMBDA ...] [--pred-len H] [--datasets A,B]
"""

import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ett"))
import ettdata  # noqa: E402
import train  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("data_dir")
    p.add_argument("lams", nargs="*", type=float, default=[0.0, 1e-3, 1e-2, 3e-2, 1e-1, 3e-1, 1.0, 3.0, 10.0, 30.0])
    p.add_argument("--pred-len", type=int, default=ettdata.PRED_LEN)
    p.add_argument("--datasets", default=",".join(ettdata.DATASETS))
    p.add_argument("--priors", default="zero,mean,last")
    args = p.parse_args()
    torch.set_num_threads(2)
    for ds in (ettdata.canonical_name(n) for n in args.datasets.split(",")):
        splits = ettdata.load_splits(args.data_dir, ds)
        xtr, ytr = (torch.from_numpy(a) for a in ettdata.make_windows(splits["train"], pred_len=args.pred_len))
        xva, yva = (torch.from_numpy(a) for a in ettdata.make_windows(splits["val"], pred_len=args.pred_len))
        for prior in args.priors.split(","):
            for lam in args.lams:
                m = train.DLinear(args.pred_len)
                train.ridge_warm_start(m, xtr, ytr, lam, prior)
                mse, mae = train.evaluate(m, xva, yva)
                print(f"{ds} H {args.pred_len} ridge {prior} {lam:g}: val mse {mse:.6f} mae {mae:.6f}", flush=True)


if __name__ == "__main__":
    main()
