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
import model_file  # noqa: E402  (tools/, on the path through ettdata)
from ettdata import CHANNELS, KERNEL, PRED_LEN, SEQ_LEN  # noqa: E402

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


def file_heads(config, tensors):
    """Each kind of head of a model file's tensors (model_file.read) as float64
    (weights (G, L, H) input-step-major, biases (G, H); G = C per-channel, else 1)."""
    g = config["channels"] if config["individual"] else 1
    out = []
    for prefix in model_file.head_prefixes(config["variant"]):
        names = [f"{prefix}.{c}" for c in range(g)] if config["individual"] else [prefix]
        w = np.stack([tensors[f"{n}.weight"].astype(np.float64).T for n in names])
        b = np.stack([tensors[f"{n}.bias"].astype(np.float64) for n in names])
        out.append((w, b))
    return out


def folded_file_head(config, tensors):
    """Any model of the family as one (G, L, H) matrix and bias, float64: it is
    linear in its window. DLinear: (I - A) Ws + A Wt with A the moving
    average's matrix; NLinear: x W - x_last 1'W + x_last = x W', W' being W with
    1 - (column sums of W) added to its last row; Linear: as it is."""
    parts = file_heads(config, tensors)
    l = config["seq_len"]
    if config["variant"] == "DLinear":
        (ws, bs), (wt, bt) = parts
        a = ettdata.moving_average_matrix(l, config["kernel_size"])
        return (np.eye(l) - a) @ ws + a @ wt, bs + bt
    w, b = parts[0]
    if config["variant"] == "NLinear":
        w = w.copy()
        w[:, l - 1, :] += 1.0 - w.sum(axis=1)
    return w, b


def builtin_file(weights_root, dataset):
    """A built-in model as a model file's config and tensors."""
    return ettdata.builtin_model(weights_root, dataset)


def modules_of(config, tensors):
    """The torch modules of a model of any shape, keyed by (form, layout)."""
    import torch
    import torch.nn.functional as F

    l, h, c = config["seq_len"], config["pred_len"], config["channels"]

    def tensor(array):
        return torch.from_numpy(np.ascontiguousarray(array, dtype=np.float32))

    class Heads(torch.nn.Module):
        """The forward pass over given heads: variant as configured, weights
        (G, L, H), biases (G, H), per channel when G = C."""

        def __init__(self, layout, variant, parts, k):
            super().__init__()
            self.layout, self.variant, self.k = layout, variant, k
            self.individual = parts[0][0].shape[0] > 1
            if layout == "rows":
                # Shared: (L, H) and (H,); per channel: (C, L, H) and (C, 1, H).
                self.w = [tensor(w[0] if not self.individual else w) for w, _ in parts]
                self.b = [tensor(b[0] if not self.individual else b[:, None, :]) for _, b in parts]
            else:  # steps: shared (H, L) left operands and (H, 1) biases; per channel (C, L, H), (H, C)
                self.w = [tensor(w[0].T if not self.individual else w) for w, _ in parts]
                self.b = [tensor(b[0][:, None] if not self.individual else b.T) for _, b in parts]

        def head(self, i, part):
            if self.layout == "rows":  # part (N, C, L) -> (N, C, H)
                if self.individual:
                    return (torch.matmul(part.transpose(0, 1), self.w[i]) + self.b[i]).transpose(0, 1)
                return (part.reshape(-1, l) @ self.w[i] + self.b[i]).reshape(-1, c, h)
            if self.individual:  # part (N, L, C) -> (N, H, C)
                return torch.einsum("ntc,cto->noc", part, self.w[i]) + self.b[i]
            return torch.matmul(self.w[i], part) + self.b[i]

        def forward(self, x):  # (N, L, C) -> (N, H, C)
            last = x[:, l - 1:, :] if self.variant == "NLinear" else None
            if last is not None:
                x = x - last
            xin = x.transpose(1, 2) if self.layout == "rows" else x
            if self.variant == "DLinear":
                pad = (self.k - 1) // 2
                # The pool pads nothing itself; count_include_pad=False keeps the
                # exporter from adding a Pad node of zero widths before it.
                if self.layout == "rows":
                    padded = F.pad(xin, (pad, pad), mode="replicate")
                    trend = F.avg_pool1d(padded, self.k, stride=1, count_include_pad=False)
                else:
                    padded = F.pad(xin.unsqueeze(1), (0, 0, pad, pad), mode="replicate")
                    trend = F.avg_pool2d(padded, (self.k, 1), stride=1, count_include_pad=False).reshape(-1, l, c)
                out = self.head(0, xin - trend) + self.head(1, trend)
            else:
                out = self.head(0, xin)
            if self.layout == "rows":
                out = out.transpose(1, 2)
            return out + last if last is not None else out

    written = file_heads(config, tensors)
    folded = [folded_file_head(config, tensors)]
    k = config.get("kernel_size", KERNEL)
    return {(form, layout): Heads(layout, config["variant"] if form == "written" else "Linear",
                                  written if form == "written" else folded, k)
            for form in FORMS for layout in LAYOUTS}


def modules(weights_root, dataset):
    """The four torch modules of a built-in model, keyed by (form, layout)."""
    return modules_of(*builtin_file(weights_root, dataset))


def export(module, path, seq_len=SEQ_LEN, channels=CHANNELS):
    import torch

    example = torch.zeros(2, seq_len, channels)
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


def ensure_file_models(path, out_dir):
    """The four models of a model file, keyed by (form, layout), exported again
    when missing or older than the file or this module."""
    paths = {(f, l): model_path(out_dir, f, l) for f in FORMS for l in LAYOUTS}
    newest = max(os.path.getmtime(s) for s in (os.path.abspath(__file__), path))
    if all(os.path.exists(p) and os.path.getmtime(p) >= newest for p in paths.values()):
        return paths
    config, tensors, _ = model_file.read(path)
    os.makedirs(out_dir, exist_ok=True)
    print(f"exporting the ONNX models of {path} into {out_dir}", file=sys.stderr, flush=True)
    for key, module in modules_of(config, tensors).items():
        export(module, paths[key], config["seq_len"], config["channels"])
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
