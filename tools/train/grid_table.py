#!/usr/bin/python3
"""The accuracy grid as a markdown table: for every dataset and horizon of the
published table, our DLinear and NLinear test MSE / MAE (from the manifests
that training wrote: the built-in tables for DLinear at horizon 96, the model
files for the rest) beside the published DLinear figures, the better of ours
(lower test MSE, then MAE) named and in bold, and a mark on every figure of ours above
the published one.

  grid_table.py [--models DIR] [--built-in DIR]
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from datasets import DATASETS, HORIZONS, PUBLISHED_BARS  # noqa: E402

VARIANTS = ("DLinear", "NLinear")
ABOVE = "†"


def scores(models_dir, built_in_dir):
    """(variant, dataset, horizon) -> (test MSE, test MAE) of every recorded model."""
    out = {}
    with open(os.path.join(built_in_dir, "manifest.json")) as f:
        for ds, e in json.load(f)["datasets"].items():
            out[("DLinear", ds, 96)] = (e["test_mse"], e["test_mae"])
    path = os.path.join(models_dir, "manifest.json")
    if os.path.exists(path):
        with open(path) as f:
            for e in json.load(f)["models"].values():
                if "test_mse" in e:
                    out[(e["variant"], e["dataset"], e["pred_len"])] = (e["test_mse"], e["test_mae"])
    return out


def cell(pair, bar, best):
    if pair is None:
        return "not trained"
    text = " / ".join(f"{v:.4f}" + (ABOVE if v > b else "") for v, b in zip(pair, bar))
    return f"**{text}**" if best else text


def table(found):
    lines = ["| dataset | horizon | published DLinear MSE / MAE | "
             + " | ".join(f"our {v} MSE / MAE" for v in VARIANTS) + " | better of ours |",
             "|---|---:|---|" + "---|" * len(VARIANTS) + "---|"]
    for ds in DATASETS:
        for h in HORIZONS:
            bar = PUBLISHED_BARS[(ds, h)]
            ours = {v: found.get((v, ds, h)) for v in VARIANTS}
            trained = [v for v in VARIANTS if ours[v] is not None]
            best = min(trained, key=lambda v: ours[v]) if trained else None
            lines.append(f"| {ds} | {h} | {bar[0]:.3f} / {bar[1]:.3f} | "
                         + " | ".join(cell(ours[v], bar, v == best) for v in VARIANTS)
                         + f" | {best if len(trained) == len(VARIANTS) else '-'} |")
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--models", default=os.path.join(ROOT, "models", "files"))
    p.add_argument("--built-in", default=os.path.join(ROOT, "models", "dlinear", "weights"))
    args = p.parse_args()
    print("\n".join(table(scores(args.models, args.built_in))))
    print(f"\nBold: the better of ours (lower test MSE, then MAE). {ABOVE}: above the published figure.")


if __name__ == "__main__":
    main()
