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


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("csv", help="ETTh1.csv.gz ... (the dataset is taken from the file name)")
    p.add_argument("--split", choices=ettdata.SPLITS, default="test")
    p.add_argument("--windows", required=True, help="output windows file")
    p.add_argument("--truth", help="output truth file")
    args = p.parse_args()

    ds = ettdata.dataset_from_path(args.csv)
    series = ettdata.standardised(ds, ettdata.load_csv(args.csv))
    lo, hi = ettdata.borders(ds)[args.split]
    x, y = ettdata.make_windows(series[lo:hi])
    ettdata.write_f32(args.windows, x)
    if args.truth:
        ettdata.write_f32(args.truth, y)
    print(f"{ds} {args.split}: {x.shape[0]} windows", file=sys.stderr)


if __name__ == "__main__":
    main()
