#!/usr/bin/python3
"""Score a forecast file against a truth file: MSE and MAE over every window,
step and channel (no window dropped). Both files are raw little-endian float32,
n x 96 x 7. Prints "mse=<v> mae=<v> windows=<n>"; exits 1 when the sizes differ
or are not whole windows.
"""

import argparse
import sys

import numpy as np

import ettdata


def score(forecast, truth):
    d = forecast.astype(np.float64) - truth.astype(np.float64)
    return float(np.mean(d * d)), float(np.mean(np.abs(d)))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("forecast")
    p.add_argument("truth")
    args = p.parse_args()
    try:
        f = ettdata.read_f32(args.forecast, ettdata.OUTPUT)
        t = ettdata.read_f32(args.truth, ettdata.OUTPUT)
    except (OSError, ValueError) as e:
        print(f"score: {e}", file=sys.stderr)
        return 1
    if f.shape != t.shape:
        print(f"score: {args.forecast} holds {f.shape[0]} windows but {args.truth} holds {t.shape[0]}",
              file=sys.stderr)
        return 1
    mse, mae = score(f, t)
    print(f"mse={mse:.6f} mae={mae:.6f} windows={f.shape[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
