#!/usr/bin/python3
"""Stand-in forecaster with the program's command line: computes the forecasts
in float32 numpy from the exported weight tables (built-in DLinear models) or
from a model file (DLinear or NLinear, any horizon, shared or per-channel heads).

  numpy_forecast.py --data ETTh1 --windows W --out F [--weights DIR]
  numpy_forecast.py --model FILE --windows W --out F

The moving average adds its terms oldest first and divides by their count, as
the program does; the heads use numpy's float32 matrix product, whose summation
order differs, so results agree with the program to float32 rounding, not bits.
"""

import argparse
import os
import sys

import ettdata
from script_io import Failure, Output, run

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import model_file  # noqa: E402

np = ettdata.np

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_WEIGHTS = os.path.normpath(os.path.join(HERE, "..", "..", "models", "dlinear", "weights"))
PAD, KERNEL = ettdata.PAD, ettdata.KERNEL


def trend_of(x, kernel=KERNEL):
    """Moving average of x (n, C, L) over the window edge-padded with kernel // 2 steps each side."""
    pad = kernel // 2
    padded = np.concatenate([np.repeat(x[:, :, :1], pad, axis=2), x, np.repeat(x[:, :, -1:], pad, axis=2)], axis=2)
    acc = np.zeros_like(x)
    for k in range(kernel):
        acc = acc + padded[:, :, k : k + x.shape[2]]
    return (acc / np.float32(kernel)).astype(np.float32)


def forecast(windows, w):
    """windows (n, 336, 7) float32 -> forecasts (n, 96, 7) float32, from the built-in tables."""
    x = windows.transpose(0, 2, 1)  # (n, 7, 336)
    trend = trend_of(x)
    seasonal = x - trend
    out = (seasonal @ w["seasonal_weight"] + w["seasonal_bias"]) + (trend @ w["trend_weight"] + w["trend_bias"])
    return np.ascontiguousarray(out.astype(np.float32).transpose(0, 2, 1))


def _head(x, tensors, prefix, individual):
    """x (n, C, L) through a Linear(L, H) head, or one per channel: (n, C, H)."""
    if not individual:
        # One (n C, L) x (L, H) product: a 3-D operand would be n small products.
        flat = x.reshape(-1, x.shape[2]) @ tensors[f"{prefix}.weight"].T + tensors[f"{prefix}.bias"]
        return flat.reshape(x.shape[0], x.shape[1], -1)
    return np.stack([x[:, c] @ tensors[f"{prefix}.{c}.weight"].T + tensors[f"{prefix}.{c}.bias"]
                     for c in range(x.shape[1])], axis=1)


def forecast_model(windows, config, tensors):
    """windows (n, L, C) float32 -> forecasts (n, H, C) float32, from a model file's contents."""
    x = windows.transpose(0, 2, 1)  # (n, C, L)
    individual = config["individual"]
    if config["variant"] == "DLinear":
        trend = trend_of(x, config["kernel_size"])
        out = _head(x - trend, tensors, "Linear_Seasonal", individual) + _head(trend, tensors, "Linear_Trend", individual)
    elif config["variant"] == "NLinear":
        last = x[:, :, -1:]
        out = _head(x - last, tensors, "Linear", individual) + last
    else:
        out = _head(x, tensors, "Linear", individual)
    return np.ascontiguousarray(out.astype(np.float32).transpose(0, 2, 1))


def model_forecaster(path):
    """(config, function windows -> forecasts) of a model file."""
    try:
        config, tensors, _ = model_file.read(path)
    except (OSError, ValueError, KeyError) as e:
        raise Failure(f"{path}: not a readable model file ({type(e).__name__}: {e})")
    return config, lambda x: forecast_model(x, config, tensors)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    which = p.add_mutually_exclusive_group(required=True)
    which.add_argument("--data", help="built-in model of this dataset")
    which.add_argument("--model", help="model file")
    p.add_argument("--windows", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--weights", default=DEFAULT_WEIGHTS)
    args = p.parse_args()
    out = Output(args.out, inputs=[args.windows], binary=True)
    if args.model:
        config, predict = model_forecaster(args.model)
        seq_len, pred_len, channels = config["seq_len"], config["pred_len"], config["channels"]
    else:
        w = ettdata.load_weights(args.weights, args.data)
        seq_len, pred_len, channels = ettdata.SEQ_LEN, ettdata.PRED_LEN, ettdata.CHANNELS
        predict = lambda x: forecast(x, w)  # noqa: E731
    x = ettdata.read_f32(args.windows, seq_len * channels).reshape(-1, seq_len, channels)
    y = np.empty((x.shape[0], pred_len, channels), dtype=np.float32)
    for i in range(0, x.shape[0], 2048):
        y[i : i + 2048] = predict(x[i : i + 2048])
    ettdata.write_f32(out.file, y)
    out.publish()
    return 0


if __name__ == "__main__":
    run("numpy_forecast", main)
