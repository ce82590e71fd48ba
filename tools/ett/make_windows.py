#!/usr/bin/python3
"""Write the windows file and the matching truth file of one split of an ETT CSV.

Windows: raw little-endian float32, n x 336 x 7 (element (t, c) of window w at
w*2352 + t*7 + c); truth: n x 96 x 7 likewise. Values are standardised with the
train rows' mean and population std. Every stride-1 window of the split is
written (test: 2,785 hourly, 11,425 for the 15-minute files).

For a model of another shape: --shape L H, or --model FILE (a model file of
7 channels, tools/model_file.py), gives windows of n x L x 7 and truths of
n x H x 7 (the split's look-back overlap is then L rows).
"""

import argparse
import sys

import ettdata
import model_file
from script_io import Failure, Output, at_least, need_file, run


def window_shape(args):
    """(L, H) of the windows to write."""
    if args.model is None:
        return args.shape or (ettdata.SEQ_LEN, ettdata.PRED_LEN)
    need_file(args.model, "model file")
    try:
        config, _, _ = model_file.read(args.model)
    except Exception as e:  # the Python reader checks little; any fault is "not a model file"
        raise Failure(f"{args.model}: not a model file ({e})")
    if config["channels"] != ettdata.CHANNELS:
        raise Failure(f"{args.model}: a model of {config['channels']} channels; the ETT series have "
                      f"{ettdata.CHANNELS}")
    return config["seq_len"], config["pred_len"]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("csv", help="ETTh1.csv.gz ... (the dataset is taken from the file name)")
    p.add_argument("--split", choices=ettdata.SPLITS, default="test")
    p.add_argument("--windows", required=True, help="output windows file")
    p.add_argument("--truth", help="output truth file")
    shape = p.add_mutually_exclusive_group()
    shape.add_argument("--shape", nargs=2, type=at_least(1), metavar=("L", "H"), help="input and forecast steps")
    shape.add_argument("--model", help="a model file whose L and H to use")
    args = p.parse_args()
    seq_len, pred_len = window_shape(args)

    ds = ettdata.dataset_from_path(args.csv)
    need_file(args.csv, "CSV")
    # Both outputs are claimed first, so neither is written when the other cannot be.
    windows = Output(args.windows, inputs=[args.csv], binary=True)
    truth = Output(args.truth, inputs=[args.csv], binary=True) if args.truth else None
    series = ettdata.standardised(ds, ettdata.load_csv(args.csv))
    x, y = ettdata.make_windows(ettdata.split_rows(ds, series, args.split, seq_len), seq_len, pred_len)
    ettdata.write_f32(windows.file, x)
    if truth:
        ettdata.write_f32(truth.file, y)
        truth.publish()
    windows.publish()
    print(f"{ds} {args.split}: {x.shape[0]} windows", file=sys.stderr)


if __name__ == "__main__":
    run("make_windows", main)
