#!/usr/bin/python3
"""ONNX models of one dataset's DLinear for the ONNX Runtime peer of bench/compare.

Two forms, each in two layouts, all taking time-major windows (N, 336, 7)
and giving time-major forecasts (N, 96, 7), with a dynamic batch axis:

  written  the model as written: edge padding of 12 steps, an average pool
           of 25, seasonal = x - trend, two MatMul + Add heads, their sum;
  folded   the whole model as one 336 x 96 matrix and one bias. The model is
           linear: trend = x A for a fixed 336 x 336 averaging matrix A (edge
           padding included), so forecast = x ((I - A) Ws + A Wt) + bs + bt.
           Computed in float64, stored as float32; half the multiplies of the
           two heads, not bit-exact.

Layouts:

  rows     channel-major rows: the windows are transposed to (N x 7, 336) so
           that each head is one GEMM over all windows and channels, and the
           forecasts are transposed back;
  steps    time-major throughout: each head is a batched MatMul of the
           (96, 336) transposed weights with every (336, 7) window, so nothing
           is transposed (ONNX Runtime runs Transpose on one thread).

Exported with torch.onnx.export, which writes the protobuf itself. Run as a
script (--data ETTh1 --out DIR) it writes the four files into DIR; bench/compare calls
ensure_models(), which rebuilds them only when the weights or this file are
newer.
"""

import argparse
import os
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "ett"))
import ettdata  # noqa: E402
from ettdata import CHANNELS, KERNEL, PAD, PRED_LEN, SEQ_LEN  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FORMS = ("written", "folded")
LAYOUTS = ("rows", "steps")
OPSET = 17


def model_path(out_dir, form, layout):
    return os.path.join(out_dir, f"dlinear-{form}-{layout}.onnx")


def heads(weights_root, dataset):
    """(seasonal weights, bias), (trend weights, bias) as float64; weights input-step-major (336, 96)."""
    w = {name: table.astype(np.float64) for name, table in ettdata.load_weights(weights_root, dataset).items()}
    return (w["seasonal_weight"], w["seasonal_bias"]), (w["trend_weight"], w["trend_bias"])


def folded_head(weights_root, dataset):
    """The whole model as one (336, 96) matrix and one bias, float64."""
    (ws, bs), (wt, bt) = heads(weights_root, dataset)
    a = ettdata.moving_average_matrix()
    return (np.eye(SEQ_LEN) - a) @ ws + a @ wt, bs + bt


def modules(weights_root, dataset):
    """The four torch modules, keyed by (form, layout)."""
    import torch
    import torch.nn.functional as F

    def tensor(array):
        return torch.from_numpy(np.ascontiguousarray(array, dtype=np.float32))

    class Written(torch.nn.Module):
        def __init__(self, layout):
            super().__init__()
            self.layout = layout
            (ws, bs), (wt, bt) = heads(weights_root, dataset)
            if layout == "rows":
                self.ws, self.bs, self.wt, self.bt = tensor(ws), tensor(bs), tensor(wt), tensor(bt)
            else:  # (96, 336) left operands, (96, 1) biases broadcast over the channels
                self.ws, self.bs = tensor(ws.T), tensor(bs[:, None])
                self.wt, self.bt = tensor(wt.T), tensor(bt[:, None])

        def forward(self, x):
            if self.layout == "rows":
                xc = x.transpose(1, 2)                                         # (N, 7, 336)
                padded = F.pad(xc, (PAD, PAD), mode="replicate")
                # The pool pads nothing itself; count_include_pad=False keeps the
                # exporter from adding a Pad node of zero widths before it.
                trend = F.avg_pool1d(padded, KERNEL, stride=1, count_include_pad=False)
                seasonal = (xc - trend).reshape(-1, SEQ_LEN)
                out = (seasonal @ self.ws + self.bs) + (trend.reshape(-1, SEQ_LEN) @ self.wt + self.bt)
                return out.reshape(-1, CHANNELS, PRED_LEN).transpose(1, 2)
            xs = x.unsqueeze(1)                                                # (N, 1, 336, 7)
            trend = F.avg_pool2d(F.pad(xs, (0, 0, PAD, PAD), mode="replicate"), (KERNEL, 1), stride=1,
                                 count_include_pad=False).reshape(-1, SEQ_LEN, CHANNELS)
            return (torch.matmul(self.ws, x - trend) + self.bs) + (torch.matmul(self.wt, trend) + self.bt)

    class Folded(torch.nn.Module):
        def __init__(self, layout):
            super().__init__()
            self.layout = layout
            w, b = folded_head(weights_root, dataset)
            self.w, self.b = (tensor(w), tensor(b)) if layout == "rows" else (tensor(w.T), tensor(b[:, None]))

        def forward(self, x):
            if self.layout == "rows":
                out = x.transpose(1, 2).reshape(-1, SEQ_LEN) @ self.w + self.b
                return out.reshape(-1, CHANNELS, PRED_LEN).transpose(1, 2)
            return torch.matmul(self.w, x) + self.b

    return {(form, layout): (Written if form == "written" else Folded)(layout) for form in FORMS for layout in LAYOUTS}


def export(module, path):
    import torch

    example = torch.zeros(2, SEQ_LEN, CHANNELS)
    tmp = path + ".tmp"
    with warnings.catch_warnings():
        # The exporter warns that it cannot fold the Slice of the padding's
        # constant amounts; ONNX Runtime folds it when it loads the model.
        warnings.simplefilter("ignore", UserWarning)
        torch.onnx.export(module.eval(), (example,), tmp, input_names=["windows"], output_names=["forecasts"],
                          dynamic_axes={"windows": {0: "n"}, "forecasts": {0: "n"}}, opset_version=OPSET,
                          do_constant_folding=True)
    os.replace(tmp, path)


def ensure_models(weights_root, dataset, out_dir):
    """Paths of the four models, keyed by (form, layout), exported again when missing or stale."""
    paths = {(f, l): model_path(out_dir, f, l) for f in FORMS for l in LAYOUTS}
    tables = os.path.join(weights_root, ettdata.MODULES[ettdata.canonical_name(dataset)])
    sources = [os.path.abspath(__file__), ettdata.__file__] + [os.path.join(tables, n) for n in os.listdir(tables)]
    newest = max(os.path.getmtime(s) for s in sources)
    if all(os.path.exists(p) and os.path.getmtime(p) >= newest for p in paths.values()):
        return paths
    os.makedirs(out_dir, exist_ok=True)
    print(f"exporting the ONNX models of {dataset} into {out_dir}", file=sys.stderr, flush=True)
    for key, module in modules(weights_root, dataset).items():
        export(module, paths[key])
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True, choices=ettdata.DATASETS)
    parser.add_argument("--weights", default=os.path.join(ROOT, "models", "dlinear", "weights"),
                        help="the weights directory (default: the repository's)")
    parser.add_argument("--out", required=True, help="directory for the .onnx files")
    args = parser.parse_args()
    for path in ensure_models(args.weights, args.data, args.out).values():
        print(path)


if __name__ == "__main__":
    main()
