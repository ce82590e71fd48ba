"""The datasets of the program, for the Python tools.

The one list is models/dlinear/src/core/datasets.hpp (one X(name, module) line
per dataset); this module reads it, so the scripts never restate it. The
accuracy bar of each dataset (the published DLinear test figures for look-back
336, horizon 96, as upper bounds) is kept here, beside the list it extends.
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

# (MSE, MAE) upper bounds on the full test split.
ACCURACY_BARS = {
    "ETTh1": (0.375, 0.399),
    "ETTh2": (0.289, 0.353),
    "ETTm1": (0.299, 0.343),
    "ETTm2": (0.167, 0.260),
}
assert set(ACCURACY_BARS) == set(DATASETS), "every dataset needs its accuracy bar"
