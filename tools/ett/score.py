#!/usr/bin/python3
"""Score a forecast file against a truth file: MSE and MAE over every window,
step and channel (no window dropped). Both files are raw little-endian float32,
n x 96 x 7. Prints "mse=<v> mae=<v> windows=<n>"; exits 1 when the sizes differ
or are not whole windows, or when a score is not finite (a NaN or an infinity
in either file).
"""

import argparse

import ettdata
from script_io import Failure, run

np = ettdata.np


def score(forecast, truth):
    d = forecast.astype(np.float64) - truth.astype(np.float64)
    return float(np.mean(d * d)), float(np.mean(np.abs(d)))


def not_finite(forecast, truth):
    """Why a score of these arrays is not a number, or None when it is one."""
    bad = [(name, int(np.count_nonzero(~np.isfinite(a))), a.size) for name, a in (("forecast", forecast),
                                                                                ("truth", truth))]
    bad = [f"{k:,} of {n:,} {name} values are not finite" for name, k, n in bad if k]
    return "; ".join(bad) or None


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("forecast")
    p.add_argument("truth")
    args = p.parse_args()
    f = ettdata.read_f32(args.forecast, ettdata.OUTPUT)
    t = ettdata.read_f32(args.truth, ettdata.OUTPUT)
    if f.shape != t.shape:
        raise Failure(f"{args.forecast} holds {f.shape[0]} windows but {args.truth} holds {t.shape[0]}")
    why = not_finite(f, t)
    if why:
        raise Failure(f"no score: {why}")
    mse, mae = score(f, t)
    print(f"mse={mse:.6f} mae={mae:.6f} windows={f.shape[0]}")
    return 0


if __name__ == "__main__":
    run("score", main)
