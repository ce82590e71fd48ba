"""The datasets of the program, for the Python tools.

The one list is models/dlinear/src/core/datasets.hpp (one X(name, module) line
per dataset); this module reads it, so the scripts never restate it. The
published DLinear test figures (look-back 336, every horizon) are kept here,
beside the list they extend; the horizon-96 ones are the built-ins' bars.
"""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "models", "dlinear", "src", "core", "datasets.hpp")


def _read_list():
    with open(LIST) as f:
        entries = re.findall(r"^\s*X\((\w+),\s*(\w+)\)", f.read(), re.M)
    if not entries:
        raise RuntimeError(f"no dataset found in {LIST}")
    return entries


_ENTRIES = _read_list()
# Names as the program takes them (ETTh1, ...), in its order.
DATASETS = tuple(name for name, _ in _ENTRIES)
# Module folder (models/dlinear/src/<module>, weights/<module>) of each name.
MODULES = dict(_ENTRIES)

# The horizons of the published table.
HORIZONS = (96, 192, 336, 720)

# Published DLinear test (MSE, MAE) at look-back 336 on standardised data:
# dataset -> one pair per horizon of HORIZONS. Upper bounds for our models.
_PUBLISHED = {
    "ETTh1": ((0.375, 0.399), (0.405, 0.416), (0.439, 0.443), (0.472, 0.490)),
    "ETTh2": ((0.289, 0.353), (0.383, 0.418), (0.448, 0.465), (0.605, 0.551)),
    "ETTm1": ((0.299, 0.343), (0.335, 0.365), (0.369, 0.386), (0.425, 0.421)),
    "ETTm2": ((0.167, 0.260), (0.224, 0.303), (0.281, 0.342), (0.397, 0.421)),
}
assert set(_PUBLISHED) == set(DATASETS), "every dataset needs its published figures"
# (dataset, horizon) -> (MSE, MAE) upper bound on the full test split.
PUBLISHED_BARS = {(ds, h): pair for ds, pairs in _PUBLISHED.items() for h, pair in zip(HORIZONS, pairs, strict=True)}
# The built-in models' bars (horizon 96), by dataset.
ACCURACY_BARS = {ds: PUBLISHED_BARS[(ds, 96)] for ds in DATASETS}
