#!/usr/bin/python3
"""Train the DLinear heads of the four ETT datasets and export their tables.

The model: each channel's 336-step window is split into a trend (centred moving
average of 25 steps over the window padded with 12 copies of its first and of
its last step) and a seasonal remainder (window minus trend); one Linear(336, 96)
head maps the seasonal part, another the trend, both shared by all 7 channels,
and the forecast is their sum.

Every hyperparameter is chosen on the validation split. The test split is
scored only when --test is given, once, after training, from the exported
float32 tables.
"""

import argparse
import json
import os
import random
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ett"))
import ettdata  # noqa: E402

PAD = 12
KERNEL = 25


class DLinear(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.seasonal = torch.nn.Linear(ettdata.SEQ_LEN, ettdata.PRED_LEN)
        self.trend = torch.nn.Linear(ettdata.SEQ_LEN, ettdata.PRED_LEN)

    def forward(self, x):
        # x: (batch, 336, 7) time-major, as in the windows files
        xc = x.permute(0, 2, 1)  # (batch, 7, 336)
        padded = torch.cat(
            [xc[:, :, :1].expand(-1, -1, PAD), xc, xc[:, :, -1:].expand(-1, -1, PAD)], dim=2
        )
        trend = F.avg_pool1d(padded, KERNEL, stride=1)
        seasonal = xc - trend
        out = self.seasonal(seasonal) + self.trend(trend)  # (batch, 7, 96)
        return out.permute(0, 2, 1)


def seed_everything(seed):
    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)


def moving_average_matrix():
    """A (336, 336) with trend = x @ A for one channel's window x (float64)."""
    a = np.zeros((ettdata.SEQ_LEN, ettdata.SEQ_LEN))
    for t in range(ettdata.SEQ_LEN):
        for k in range(t - PAD, t + PAD + 1):
            a[min(max(k, 0), ettdata.SEQ_LEN - 1), t] += 1.0 / KERNEL
    return a


def ridge_warm_start(model, x, y, lam):
    """Closed-form ridge fit of the whole (linear) model, split over both heads.

    The forecast of a channel is x @ M + b with M = (I - A) Ws + A Wt, so giving
    both heads the same M reproduces any linear map exactly. The penalty is
    lam * ||M||^2 per sample (the bias is not penalised).
    """
    n = x.shape[0]
    xs = x.permute(0, 2, 1).reshape(-1, ettdata.SEQ_LEN).double()
    ys = y.permute(0, 2, 1).reshape(-1, ettdata.PRED_LEN).double()
    xm, ym = xs.mean(0), ys.mean(0)
    xc, yc = xs - xm, ys - ym
    gram = xc.T @ xc
    rows = xs.shape[0]
    gram += lam * rows * torch.eye(ettdata.SEQ_LEN, dtype=torch.float64)
    m = torch.linalg.solve(gram, xc.T @ yc)  # (336, 96)
    b = ym - xm @ m
    with torch.no_grad():
        model.seasonal.weight.copy_(m.T.float())
        model.trend.weight.copy_(m.T.float())
        model.seasonal.bias.copy_((b / 2).float())
        model.trend.bias.copy_((b / 2).float())
    del n


def evaluate(model, x, y, batch=1024):
    """MSE and MAE over every window, step and channel (float64 accumulation)."""
    model.eval()
    se = ae = 0.0
    with torch.no_grad():
        for i in range(0, x.shape[0], batch):
            d = (model(x[i : i + batch]) - y[i : i + batch]).double()
            se += float((d * d).sum())
            ae += float(d.abs().sum())
    count = y.numel()
    return se / count, ae / count


def train_one(args, dataset, splits):
    seed_everything(args.seed)
    tensors = {}
    for name, rows in splits.items():
        xw, yw = ettdata.make_windows(rows)
        tensors[name] = (torch.from_numpy(xw), torch.from_numpy(yw))
    xtr, ytr = tensors["train"]
    xva, yva = tensors["val"]

    lr = args.lr.get(dataset, args.lr["default"])
    model = DLinear()
    if args.ridge is not None:
        ridge_warm_start(model, xtr, ytr, args.ridge)

    best_state = {k: v.clone() for k, v in model.state_dict().items()}
    best_val, best_epoch = evaluate(model, xva, yva), 0
    print(f"{dataset}: epoch 0 val mse {best_val[0]:.6f} mae {best_val[1]:.6f}", flush=True)
    stale = 0
    rng = np.random.default_rng(args.seed)
    opt = torch.optim.Adam(model.parameters(), lr=lr, weight_decay=args.weight_decay)
    history = [{"epoch": 0, "val_mse": best_val[0], "val_mae": best_val[1]}]
    for epoch in range(1, args.epochs + 1):
        for g in opt.param_groups:
            g["lr"] = lr * (0.5 ** (epoch - 1))
        model.train()
        order = torch.from_numpy(rng.permutation(xtr.shape[0]))
        total = 0.0
        for i in range(0, len(order), args.batch):
            idx = order[i : i + args.batch]
            opt.zero_grad()
            loss = F.mse_loss(model(xtr[idx]), ytr[idx])
            loss.backward()
            opt.step()
            total += float(loss) * len(idx)
        val = evaluate(model, xva, yva)
        history.append({"epoch": epoch, "train_loss": total / len(order), "val_mse": val[0], "val_mae": val[1]})
        print(
            f"{dataset}: epoch {epoch} lr {lr * 0.5 ** (epoch - 1):.3g} train {total / len(order):.6f} "
            f"val mse {val[0]:.6f} mae {val[1]:.6f}",
            flush=True,
        )
        if val[0] < best_val[0]:
            best_val, best_epoch, stale = val, epoch, 0
            best_state = {k: v.clone() for k, v in model.state_dict().items()}
        else:
            stale += 1
            if stale >= args.patience:
                break
    model.load_state_dict(best_state)
    return model, best_epoch, history, tensors


def export(model, out_dir, dataset):
    d = os.path.join(out_dir, dataset.lower())
    os.makedirs(d, exist_ok=True)
    tables = {
        "seasonal_bias": model.seasonal.bias.detach().numpy(),
        "seasonal_weight": model.seasonal.weight.detach().numpy().T,  # -> (336, 96), input-step-major
        "trend_bias": model.trend.bias.detach().numpy(),
        "trend_weight": model.trend.weight.detach().numpy().T,
    }
    for name, a in tables.items():
        ettdata.write_f32(os.path.join(d, name + ".f32"), a)


def model_from_tables(weights_dir, dataset):
    w = ettdata.load_weights(weights_dir, dataset)
    m = DLinear()
    with torch.no_grad():
        m.seasonal.weight.copy_(torch.from_numpy(w["seasonal_weight"].T.copy()))
        m.seasonal.bias.copy_(torch.from_numpy(w["seasonal_bias"]))
        m.trend.weight.copy_(torch.from_numpy(w["trend_weight"].T.copy()))
        m.trend.bias.copy_(torch.from_numpy(w["trend_bias"]))
    return m


def parse_lr(text):
    """'0.005' or 'default=0.005,ETTh2=0.001'."""
    out = {}
    for part in text.split(","):
        if "=" in part:
            k, v = part.split("=", 1)
            out["default" if k == "default" else ettdata.canonical_name(k)] = float(v)
        else:
            out["default"] = float(part)
    out.setdefault("default", 0.005)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("data_dir", help="directory with ETTh1.csv.gz ... ETTm2.csv.gz")
    p.add_argument("--datasets", default=",".join(ettdata.DATASETS))
    p.add_argument("--out", default=None, help="weights directory to export to (default: no export)")
    p.add_argument("--lr", type=parse_lr, default=parse_lr("0.005"),
                   help="learning rate, or per dataset: default=0.005,ETTh2=0.001")
    p.add_argument("--epochs", type=int, default=10)
    p.add_argument("--batch", type=int, default=32)
    p.add_argument("--patience", type=int, default=3)
    p.add_argument("--weight-decay", type=float, default=0.0)
    p.add_argument("--ridge", type=float, default=None,
                   help="start from the closed-form ridge fit with this per-sample penalty")
    p.add_argument("--seed", type=int, default=2021)
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--test", action="store_true", help="score the exported tables on the test split")
    p.add_argument("--results", default=None, help="write a JSON summary here")
    args = p.parse_args()

    torch.set_num_threads(args.threads)
    torch.use_deterministic_algorithms(True)

    hyper = {k: v for k, v in vars(args).items() if k not in ("data_dir", "out", "results", "datasets", "test")}
    results = {"command": " ".join(["/usr/bin/python3", os.path.relpath(sys.argv[0])] + sys.argv[1:]),
               "hyperparameters": hyper, "datasets": {}}
    for name in args.datasets.split(","):
        ds = ettdata.canonical_name(name)
        start = time.time()
        splits = ettdata.load_splits(args.data_dir, ds)
        model, best_epoch, history, tensors = train_one(args, ds, splits)
        seconds = time.time() - start
        entry = {
            "lr": args.lr.get(ds, args.lr["default"]),
            "best_epoch": best_epoch,
            "history": history,
            "train_seconds": round(seconds, 1),
        }
        if args.out:
            export(model, args.out, ds)
            model = model_from_tables(args.out, ds)  # score what was written, bit for bit
        entry["val_mse"], entry["val_mae"] = evaluate(model, *tensors["val"])
        line = f"{ds}: best epoch {best_epoch} val mse {entry['val_mse']:.6f} mae {entry['val_mae']:.6f}"
        if args.test:
            entry["test_mse"], entry["test_mae"] = evaluate(model, *tensors["test"])
            entry["test_windows"] = int(tensors["test"][0].shape[0])
            line += f" test mse {entry['test_mse']:.6f} mae {entry['test_mae']:.6f}"
        print(line + f" ({seconds:.1f} s)", flush=True)
        results["datasets"][ds] = entry
    if args.results:
        with open(args.results, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
