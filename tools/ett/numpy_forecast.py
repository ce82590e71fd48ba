#!/usr/bin/python3
"""Stand-in forecaster with the program's command line: computes the DLinear
forecasts in float32 numpy from the exported weight tables.

  numpy_forecast.py --data ETTh1 --windows W --out F [--weights DIR]

The moving average adds its 25 terms oldest first and divides by 25, as the
program does; the heads use numpy's float32 matrix product, whose summation
order differs, so results agree with the program to float32 rounding, not bits.
"""

import argparse
import os

import ettdata
from script_io import Output, run

np = ettdata.np

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_WEIGHTS = os.path.normpath(os.path.join(HERE, "..", "..", "models", "dlinear", "weights"))
PAD, KERNEL = ettdata.PAD, ettdata.KERNEL


def forecast(windows, w):
    """windows (n, 336, 7) float32 -> forecasts (n, 96, 7) float32."""
    x = windows.transpose(0, 2, 1)  # (n, 7, 336)
    padded = np.concatenate(
        [np.repeat(x[:, :, :1], PAD, axis=2), x, np.repeat(x[:, :, -1:], PAD, axis=2)], axis=2
    )
    acc = np.zeros_like(x)
    for k in range(KERNEL):
        acc = acc + padded[:, :, k : k + ettdata.SEQ_LEN]
    trend = (acc / np.float32(KERNEL)).astype(np.float32)
    seasonal = x - trend
    out = (seasonal @ w["seasonal_weight"] + w["seasonal_bias"]) + (trend @ w["trend_weight"] + w["trend_bias"])
    return np.ascontiguousarray(out.astype(np.float32).transpose(0, 2, 1))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", required=True)
    p.add_argument("--windows", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--weights", default=DEFAULT_WEIGHTS)
    args = p.parse_args()
    out = Output(args.out, inputs=[args.windows], binary=True)
    w = ettdata.load_weights(args.weights, args.data)
    x = ettdata.read_f32(args.windows, ettdata.INPUT).reshape(-1, ettdata.SEQ_LEN, ettdata.CHANNELS)
    y = np.empty((x.shape[0], ettdata.PRED_LEN, ettdata.CHANNELS), dtype=np.float32)
    for i in range(0, x.shape[0], 2048):
        y[i : i + 2048] = forecast(x[i : i + 2048], w)
    ettdata.write_f32(out.file, y)
    out.publish()
    return 0


if __name__ == "__main__":
    run("numpy_forecast", main)
