#!/usr/bin/python3
"""Recompute each model's test (and validation) MSE/MAE with the numpy
forecaster and compare with the scores that training recorded in the
folder's manifest.json. Exit 0 when all agree within 1e-5 (and, for model
files, every file's SHA-256 is the recorded one), 1 otherwise, 77 (skip) when
the data directory is absent.

  verify_manifest.py [DATA_DIR] [--folder FOLDER]

FOLDER: the built-in tables (default, models/dlinear/weights) or a folder of
model files (models/files). DATA_DIR defaults to $ETT_DATA_DIR, else
../shared/data/ett relative to the project root.
"""

import argparse

import hashlib
import json
import os
import sys

import ettdata
import numpy_forecast
import score
from script_io import Failure, run

np = ettdata.np

TOLERANCE = 1e-5
SKIP = 77
PROJECT_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BATCH = 2048


def scores(predict, x, y):
    f = np.concatenate([predict(x[i : i + BATCH]) for i in range(0, len(x), BATCH)])
    return score.score(f, y)


def compare(label, split, windows, measured, recorded):
    """Prints one line; True when the measured scores are the recorded ones."""
    mse, mae = measured
    same = abs(mse - recorded[f"{split}_mse"]) <= TOLERANCE and abs(mae - recorded[f"{split}_mae"]) <= TOLERANCE
    print(f"{label} {split:4} windows {windows:6}  numpy mse {mse:.6f} mae {mae:.6f}  "
          f"recorded mse {recorded[f'{split}_mse']:.6f} mae {recorded[f'{split}_mae']:.6f}  "
          f"{'same' if same else 'DIFFERENT'}")
    return same


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class SplitCache:
    """Each dataset's standardised splits, read once."""

    def __init__(self, data_dir):
        self.data_dir, self.splits = data_dir, {}

    def __call__(self, ds):
        if ds not in self.splits:
            self.splits[ds] = ettdata.load_splits(self.data_dir, ds)
        return self.splits[ds]


def verify_tables(folder, manifest, splits):
    ok = True
    for ds, recorded in manifest["datasets"].items():
        w = ettdata.load_weights(folder, ds)
        for split in ("val", "test"):
            if f"{split}_mse" in recorded:
                x, y = ettdata.make_windows(splits(ds)[split])
                ok &= compare(ds, split, len(x), scores(lambda b: numpy_forecast.forecast(b, w), x, y), recorded)
    return ok


def verify_model_files(folder, manifest, splits):
    ok = True
    if not manifest["models"]:
        raise Failure(f"{folder}/manifest.json lists no model")
    for name, recorded in sorted(manifest["models"].items()):
        path = os.path.join(folder, name)
        if sha256(path) != recorded["sha256"]:
            print(f"{name}: SHA-256 {sha256(path)}, recorded {recorded['sha256']}  DIFFERENT")
            ok = False
            continue
        config, predict = numpy_forecast.model_forecaster(path)
        for split in ("val", "test"):
            if f"{split}_mse" in recorded:
                x, y = ettdata.make_windows(splits(recorded["dataset"])[split], pred_len=config["pred_len"])
                ok &= compare(name, split, len(x), scores(predict, x, y), recorded)
    return ok


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("data_dir", nargs="?", default=os.environ.get(
        "ETT_DATA_DIR", os.path.join(PROJECT_ROOT, "..", "shared", "data", "ett")))
    p.add_argument("--folder", default=numpy_forecast.DEFAULT_WEIGHTS, help="built-in tables or model files")
    args = p.parse_args()
    data_dir, folder = args.data_dir, args.folder
    if not os.path.isdir(data_dir):
        print(f"SKIP: ETT data not found ({data_dir}); set ETT_DATA_DIR to the directory of ETTh1.csv.gz ...",
              file=sys.stderr)
        return SKIP
    with open(os.path.join(folder, "manifest.json")) as f:
        try:
            manifest = json.load(f)
        except json.JSONDecodeError as e:
            raise Failure(f"{f.name} is not JSON ({e})")
    splits = SplitCache(data_dir)
    ok = (verify_model_files if "models" in manifest else verify_tables)(folder, manifest, splits)
    return 0 if ok else 1


if __name__ == "__main__":
    run("verify_manifest", main)
