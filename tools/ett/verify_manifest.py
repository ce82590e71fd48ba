#!/usr/bin/python3
"""Recompute each dataset's test (and validation) MSE/MAE from the exported
float32 tables with the numpy forecaster and compare with the scores that
training recorded in manifest.json. Exit 0 when all agree within 1e-5.

  verify_manifest.py DATA_DIR [WEIGHTS_DIR]
"""

import json
import os
import sys

import ettdata
import numpy_forecast
import score
from script_io import Failure, run

np = ettdata.np

TOLERANCE = 1e-5


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    weights_dir = argv[2] if len(argv) == 3 else numpy_forecast.DEFAULT_WEIGHTS
    with open(os.path.join(weights_dir, "manifest.json")) as f:
        try:
            manifest = json.load(f)
        except json.JSONDecodeError as e:
            raise Failure(f"{f.name} is not JSON ({e})")
    ok = True
    for ds, recorded in manifest["datasets"].items():
        w = ettdata.load_weights(weights_dir, ds)
        splits = ettdata.load_splits(argv[1], ds)
        for split in ("val", "test"):
            if f"{split}_mse" not in recorded:
                continue
            x, y = ettdata.make_windows(splits[split])
            f_ = np.concatenate([numpy_forecast.forecast(x[i : i + 2048], w) for i in range(0, len(x), 2048)])
            mse, mae = score.score(f_, y)
            same = abs(mse - recorded[f"{split}_mse"]) <= TOLERANCE and abs(mae - recorded[f"{split}_mae"]) <= TOLERANCE
            ok = ok and same
            print(f"{ds} {split:4} windows {len(x):6}  numpy mse {mse:.6f} mae {mae:.6f}  "
                  f"recorded mse {recorded[f'{split}_mse']:.6f} mae {recorded[f'{split}_mae']:.6f}  "
                  f"{'same' if same else 'DIFFERENT'}")
    return 0 if ok else 1


if __name__ == "__main__":
    run("verify_manifest", lambda: main(sys.argv))
