"""ETT series loading, the standard splits, standardisation and window layout.

Shared by the window maker, the scorer, the numpy forecaster and the trainer so
that every tool sees exactly the same windows.
"""

import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from datasets import DATASETS, MODULES  # noqa: E402,F401  (the one list)
from script_io import Failure, require  # noqa: E402

np = require("numpy", os.path.basename(sys.argv[0]) or "ett")

SEQ_LEN = 336
PRED_LEN = 96
CHANNELS = 7
INPUT = SEQ_LEN * CHANNELS
OUTPUT = PRED_LEN * CHANNELS
# The trend: a centred moving average of KERNEL steps over the window padded
# with PAD copies of its first and of its last step.
PAD = 12
KERNEL = 2 * PAD + 1

SPLITS = ("train", "val", "test")

# Row borders of the hourly files; the 15-minute files use four times these.
_HOURLY_TRAIN_END = 12 * 30 * 24
_HOURLY_VAL_END = _HOURLY_TRAIN_END + 4 * 30 * 24
_HOURLY_TEST_END = _HOURLY_VAL_END + 4 * 30 * 24


def canonical_name(name):
    """Dataset name as spelled in the file names (ETTh1...), from any case."""
    for ds in DATASETS:
        if ds.lower() == name.lower():
            return ds
    raise Failure(f"unknown dataset {name!r}; expected one of {', '.join(DATASETS)} (in any case)")


def dataset_from_path(path):
    base = os.path.basename(path)
    for suffix in (".csv.gz", ".csv"):
        if base.endswith(suffix):
            return canonical_name(base[: -len(suffix)])
    raise Failure(f"{path}: cannot tell the dataset from the file name (ETTh1.csv.gz, ETTm2.csv, ...)")


def csv_path(data_dir, dataset):
    """Path of a dataset's CSV in a data directory (gzip preferred)."""
    ds = canonical_name(dataset)
    for name in (ds + ".csv.gz", ds + ".csv"):
        p = os.path.join(data_dir, name)
        if os.path.exists(p):
            return p
    raise FileNotFoundError(os.path.join(data_dir, ds + ".csv.gz"))


def load_csv(path):
    """The 7 variables (HUFL..OT) of an ETT CSV or CSV.gz as float64 rows."""
    opener = gzip.open if path.endswith(".gz") else open
    try:
        with opener(path, "rt") as f:
            header = f.readline().strip().split(",")
            if header[1:] != ["HUFL", "HULL", "MUFL", "MULL", "LUFL", "LULL", "OT"]:
                raise Failure(f"{path}: unexpected header {','.join(header)!r}")
            values = np.loadtxt(f, delimiter=",", usecols=range(1, 8), dtype=np.float64, ndmin=2)
    except (EOFError, gzip.BadGzipFile, UnicodeDecodeError, ValueError) as e:
        if isinstance(e, Failure):
            raise
        # A cut-short gzip, a cell that is no number, a short row.
        raise Failure(f"{path}: unreadable ({type(e).__name__}: {e})")
    if not np.isfinite(values).all():
        raise Failure(f"{path}: holds values that are not finite numbers")
    return values


def borders(dataset):
    """(start, end) row range of each split, look-back overlap included."""
    scale = 4 if canonical_name(dataset).startswith("ETTm") else 1
    train_end = _HOURLY_TRAIN_END * scale
    val_end = _HOURLY_VAL_END * scale
    test_end = _HOURLY_TEST_END * scale
    return {
        "train": (0, train_end),
        "val": (train_end - SEQ_LEN, val_end),
        "test": (val_end - SEQ_LEN, test_end),
    }


def split_rows(dataset, series, split):
    """The rows of one split; fails when the series ends before the split does."""
    lo, hi = borders(dataset)[split]
    if len(series) < hi:
        raise Failure(f"{canonical_name(dataset)}: the {split} split ends at row {hi:,}, the series has "
                      f"{len(series):,} rows")
    return series[lo:hi]


def standardised(dataset, raw):
    """Whole series scaled by the train rows' mean and population std, as float32."""
    train = split_rows(dataset, raw, "train")
    mean = train.mean(axis=0)
    std = train.std(axis=0)  # population std (ddof=0)
    return ((raw - mean) / std).astype(np.float32)


def load_splits(data_dir, dataset):
    """dict split -> float32 array (rows, 7) of the standardised split rows."""
    raw = load_csv(csv_path(data_dir, dataset))
    series = standardised(dataset, raw)
    return {name: split_rows(dataset, series, name) for name in SPLITS}


def window_count(rows, pred_len=PRED_LEN):
    return rows - SEQ_LEN - pred_len + 1


def make_windows(split_rows, pred_len=PRED_LEN):
    """All stride-1 windows of one split: inputs (n, 336, 7) and truths (n, pred_len, 7)."""
    n = window_count(len(split_rows), pred_len)
    s = np.lib.stride_tricks.sliding_window_view(split_rows, SEQ_LEN + pred_len, axis=0)
    # sliding_window_view puts the window axis last: (n, 7, 432) -> (n, 432, 7)
    s = np.ascontiguousarray(s.transpose(0, 2, 1))
    assert s.shape == (n, SEQ_LEN + pred_len, CHANNELS)
    return np.ascontiguousarray(s[:, :SEQ_LEN]), np.ascontiguousarray(s[:, SEQ_LEN:])


def write_f32(path, array):
    """To a path, or to an open binary file (a script_io.Output's)."""
    np.ascontiguousarray(array, dtype="<f4").tofile(path)


def read_f32(path, per_window):
    """A headerless LE float32 file as (n, per_window); refuses a ragged size."""
    size = os.path.getsize(path)
    if size == 0 or size % (per_window * 4) != 0:
        raise Failure(f"{path}: size {size} is not a positive multiple of {per_window * 4}")
    return np.fromfile(path, dtype="<f4").reshape(-1, per_window)


WEIGHT_FILES = {
    "seasonal_bias": (PRED_LEN,),
    "seasonal_weight": (SEQ_LEN, PRED_LEN),
    "trend_bias": (PRED_LEN,),
    "trend_weight": (SEQ_LEN, PRED_LEN),
}


def load_weights(weights_dir, dataset):
    """The four tables of a dataset; weight tables input-step-major (336, 96)."""
    d = os.path.join(weights_dir, MODULES[canonical_name(dataset)])
    out = {}
    for name, shape in WEIGHT_FILES.items():
        a = np.fromfile(os.path.join(d, name + ".f32"), dtype="<f4")
        if a.size != int(np.prod(shape)):
            raise ValueError(f"{d}/{name}.f32 holds {a.size} floats, expected {int(np.prod(shape))}")
        out[name] = a.reshape(shape).astype(np.float32)
    return out


def moving_average_matrix():
    """(336, 336) A, float64, with trend = x @ A for one channel's window x, edge padding included."""
    a = np.zeros((SEQ_LEN, SEQ_LEN))
    for t in range(SEQ_LEN):
        for k in range(t - PAD, t + PAD + 1):
            a[min(max(k, 0), SEQ_LEN - 1), t] += 1.0 / KERNEL
    return a
