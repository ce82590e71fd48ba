#!/usr/bin/python3
"""Write the windows file and the matching truth file of one split of an ETT CSV.

Windows: raw little-endian float32, n x 336 x 7 (element (t, c) of window w at
w*2352 + t*7 + c); truth: n x 96 x 7 likewise. Values are standardised with the
train rows' mean and population std. Every stride-1 window of the split is
written (test: 2,785 hourly, 11,425 for the 15-minute files).
"""

import argparse
import sys

import ettdata
from script_io import Output, need_file, run


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("csv", help="ETTh1.csv.gz ... (the dataset is taken from the file name)")
    p.add_argument("--split", choices=ettdata.SPLITS, default="test")
    p.add_argument("--windows", required=True, help="output windows file")
    p.add_argument("--truth", help="output truth file")
    args = p.parse_args()

    ds = ettdata.dataset_from_path(args.csv)
    need_file(args.csv, "CSV")
    # Both outputs are claimed first, so neither is written when the other cannot be.
    windows = Output(args.windows, inputs=[args.csv], binary=True)
    truth = Output(args.truth, inputs=[args.csv], binary=True) if args.truth else None
    series = ettdata.standardised(ds, ettdata.load_csv(args.csv))
    x, y = ettdata.make_windows(ettdata.split_rows(ds, series, args.split))
    ettdata.write_f32(windows.file, x)
    if truth:
        ettdata.write_f32(truth.file, y)
        truth.publish()
    windows.publish()
    print(f"{ds} {args.split}: {x.shape[0]} windows", file=sys.stderr)


if __name__ == "__main__":
    run("make_windows", main)
