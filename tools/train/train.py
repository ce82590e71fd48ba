#!/usr/bin/python3
"""Train DLinear or NLinear heads on the four ETT datasets and export them.

DLinear: each channel's 336-step window is split into a trend (centred moving
average of 25 steps over the window padded with 12 copies of its first and of
its last step) and a seasonal remainder (window minus trend); one Linear(336, H)
head maps the seasonal part, another the trend, both shared by all 7 channels,
and the forecast is their sum. NLinear: each channel's newest input value is
subtracted from its window, one shared Linear(336, H) head maps the rest, and
the value is added back to the forecast.

Exports: --out writes the built-in tables (DLinear, horizon 96 only);
--model-dir writes one model file per dataset (any variant and horizon).

Every hyperparameter is chosen on the validation split. The test split is
scored only when --test is given, once, after training, from the exported
float32 tables.
"""

import argparse
import json
import multiprocessing
import os
import random
import sys
import time

# OpenBLAS would start a thread per processor of its own beside torch's
# --threads; runs sharing a few cores trained twice as fast without them
# (same scores). Set before numpy and torch load it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ett"))
sys.path.insert(0, os.path.join(HERE, ".."))
import ettdata  # noqa: E402
import model_file  # noqa: E402

PAD, KERNEL = ettdata.PAD, ettdata.KERNEL


class DLinear(torch.nn.Module):
    def __init__(self, pred_len=ettdata.PRED_LEN):
        super().__init__()
        self.seasonal = torch.nn.Linear(ettdata.SEQ_LEN, pred_len)
        self.trend = torch.nn.Linear(ettdata.SEQ_LEN, pred_len)

    def forward(self, x):
        # x: (batch, 336, 7) time-major, as in the windows files
        xc = x.permute(0, 2, 1)  # (batch, 7, 336)
        padded = torch.cat(
            [xc[:, :, :1].expand(-1, -1, PAD), xc, xc[:, :, -1:].expand(-1, -1, PAD)], dim=2
        )
        trend = F.avg_pool1d(padded, KERNEL, stride=1)
        seasonal = xc - trend
        out = self.seasonal(seasonal) + self.trend(trend)  # (batch, 7, H)
        return out.permute(0, 2, 1)

    def tensors(self):
        """The model file's tensors, in a linear layer's [out][in] layout."""
        return {
            "Linear_Seasonal.weight": self.seasonal.weight, "Linear_Seasonal.bias": self.seasonal.bias,
            "Linear_Trend.weight": self.trend.weight, "Linear_Trend.bias": self.trend.bias,
        }


class NLinear(torch.nn.Module):
    def __init__(self, pred_len=ettdata.PRED_LEN):
        super().__init__()
        self.linear = torch.nn.Linear(ettdata.SEQ_LEN, pred_len)

    def forward(self, x):
        xc = x.permute(0, 2, 1)  # (batch, 7, 336)
        last = xc[:, :, -1:]
        out = self.linear(xc - last) + last  # (batch, 7, H)
        return out.permute(0, 2, 1)

    def tensors(self):
        return {"Linear.weight": self.linear.weight, "Linear.bias": self.linear.bias}


MODELS = {"DLinear": DLinear, "NLinear": NLinear}


def seed_everything(seed):
    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)


def prior_map(prior, pred_len):
    """(336, H) linear map that the ridge penalty shrinks towards.

    zero: forecast 0 (the standardised mean); mean: repeat the window's mean;
    last: repeat the window's newest value (persistence).
    """
    m = torch.zeros(ettdata.SEQ_LEN, pred_len, dtype=torch.float64)
    if prior == "mean":
        m[:] = 1.0 / ettdata.SEQ_LEN
    elif prior == "last":
        m[-1, :] = 1.0
    elif prior != "zero":
        raise ValueError(f"unknown ridge prior {prior!r}")
    return m


def ridge_warm_start(model, x, y, lam, prior="zero"):
    """Closed-form ridge fit of the whole (linear) DLinear model, split over both heads.

    The forecast of a channel is x @ M + b with M = (I - A) Ws + A Wt, so giving
    both heads the same M reproduces any linear map exactly. The penalty is
    lam * ||M - M0||^2 per sample, M0 the prior map (the bias is not penalised).
    """
    if not isinstance(model, DLinear):
        raise ValueError("the ridge start is for DLinear only")
    pred_len = y.shape[1]
    xs = x.permute(0, 2, 1).reshape(-1, ettdata.SEQ_LEN).double()
    ys = y.permute(0, 2, 1).reshape(-1, pred_len).double()
    xm, ym = xs.mean(0), ys.mean(0)
    xc, yc = xs - xm, ys - ym
    gram = xc.T @ xc
    rows = xs.shape[0]
    gram += lam * rows * torch.eye(ettdata.SEQ_LEN, dtype=torch.float64)
    m = torch.linalg.solve(gram, xc.T @ yc + lam * rows * prior_map(prior, pred_len))  # (336, H)
    b = ym - xm @ m
    with torch.no_grad():
        model.seasonal.weight.copy_(m.T.float())
        model.trend.weight.copy_(m.T.float())
        model.seasonal.bias.copy_((b / 2).float())
        model.trend.bias.copy_((b / 2).float())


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


def train_one(hp, tensors, seed):
    """One training run from one seed; returns the model of the best validation epoch."""
    seed_everything(seed)
    xtr, ytr = tensors["train"]
    xva, yva = tensors["val"]
    lr = hp["lr"]
    model = MODELS[hp["variant"]](hp["pred_len"])
    if hp["ridge"] is not None:
        ridge_warm_start(model, xtr, ytr, hp["ridge"], hp["ridge_prior"])

    best_state = {k: v.clone() for k, v in model.state_dict().items()}
    best_val, best_epoch = evaluate(model, xva, yva), 0
    print(f"seed {seed}: epoch 0 val mse {best_val[0]:.6f} mae {best_val[1]:.6f}", flush=True)
    history = [{"epoch": 0, "val_mse": best_val[0], "val_mae": best_val[1]}]
    stale = 0
    rng = np.random.default_rng(seed)
    opt = torch.optim.Adam(model.parameters(), lr=lr, weight_decay=hp["weight_decay"])
    for epoch in range(1, hp["epochs"] + 1):
        for g in opt.param_groups:
            g["lr"] = lr * (hp["lr_decay"] ** (epoch - 1))
        model.train()
        order = torch.from_numpy(rng.permutation(xtr.shape[0]))
        total = 0.0
        for i in range(0, len(order), hp["batch"]):
            idx = order[i : i + hp["batch"]]
            opt.zero_grad()
            loss = LOSSES[hp["loss"]](model(xtr[idx]), ytr[idx])
            loss.backward()
            opt.step()
            total += float(loss) * len(idx)
        val = evaluate(model, xva, yva)
        history.append({"epoch": epoch, "train_loss": total / len(order), "val_mse": val[0], "val_mae": val[1]})
        print(
            f"seed {seed}: epoch {epoch} lr {lr * hp['lr_decay'] ** (epoch - 1):.3g} train {total / len(order):.6f} "
            f"val mse {val[0]:.6f} mae {val[1]:.6f}",
            flush=True,
        )
        if val[0] < best_val[0]:
            best_val, best_epoch, stale = val, epoch, 0
            best_state = {k: v.clone() for k, v in model.state_dict().items()}
        else:
            stale += 1
            if stale >= hp["patience"]:
                break
    model.load_state_dict(best_state)
    return model, best_epoch, history


_FORK_STATE = None


def _train_forked(seed):
    torch.set_num_threads(1)
    hp, tensors = _FORK_STATE
    return train_one(hp, tensors, seed)


def train_dataset(hp, tensors, base_seed, jobs=1):
    """hp["seeds"] runs from consecutive seeds; the model is linear in its
    parameters, so the averaged parameters give exactly the averaged forecast."""
    seeds = [base_seed + k for k in range(hp["seeds"])]
    if jobs > 1 and len(seeds) > 1:
        # Runs are independent and each is seeded, so running them in forked
        # processes changes nothing but the wall-clock time.
        global _FORK_STATE
        _FORK_STATE = (hp, tensors)
        with multiprocessing.get_context("fork").Pool(min(jobs, len(seeds))) as pool:
            runs = pool.map(_train_forked, seeds)
    else:
        runs = [train_one(hp, tensors, seed) for seed in seeds]
    model = runs[0][0]
    if len(runs) > 1:
        with torch.no_grad():
            for name, p in model.named_parameters():
                p.copy_(torch.stack([dict(r[0].named_parameters())[name] for r in runs]).double().mean(0).float())
    return model, [r[1] for r in runs], [r[2] for r in runs]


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


def model_config(hp):
    config = {"variant": hp["variant"], "seq_len": ettdata.SEQ_LEN, "pred_len": hp["pred_len"],
              "channels": ettdata.CHANNELS, "individual": False}
    if hp["variant"] == "DLinear":
        config["kernel_size"] = KERNEL
    return config


def model_file_name(hp, dataset):
    """models/files naming: <variant>-<dataset>-<L>-<H>.safetensors, lower case."""
    return f"{hp['variant'].lower()}-{dataset.lower()}-{ettdata.SEQ_LEN}-{hp['pred_len']}.safetensors"


def export_model_file(model, path, hp, dataset):
    tensors = {name: t.detach().numpy() for name, t in model.tensors().items()}
    # The dataset is kept beside the configuration, so that a file names the data it was trained on.
    model_file.write(path, model_config(hp), tensors, {"dataset": dataset})


def model_from_file(path):
    config, tensors, _ = model_file.read(path)
    model = MODELS[config["variant"]](config["pred_len"])
    with torch.no_grad():
        for name, t in model.tensors().items():
            t.copy_(torch.from_numpy(tensors[name].copy()))
    return model


def model_from_tables(weights_dir, dataset):
    w = ettdata.load_weights(weights_dir, dataset)
    m = DLinear()
    with torch.no_grad():
        m.seasonal.weight.copy_(torch.from_numpy(w["seasonal_weight"].T.copy()))
        m.seasonal.bias.copy_(torch.from_numpy(w["seasonal_bias"]))
        m.trend.weight.copy_(torch.from_numpy(w["trend_weight"].T.copy()))
        m.trend.bias.copy_(torch.from_numpy(w["trend_bias"]))
    return m


def per_dataset(kind):
    """Option value '0.005' or 'default=0.005,ETTh2=0.001' -> {name: value}."""

    def parse(text):
        out = {}
        for part in text.split(","):
            key, _, value = part.rpartition("=")
            key = "default" if key in ("", "default") else ettdata.canonical_name(key)
            out[key] = None if value == "none" else kind(value)
        return out

    return parse


LOSSES = {"mse": F.mse_loss, "l1": F.l1_loss, "huber": F.smooth_l1_loss}

PER_DATASET = {
    "lr": (float, "0.005", "learning rate of the first epoch"),
    "lr_decay": (float, "0.5", "factor the learning rate is multiplied by after every epoch"),
    "epochs": (int, "10", "maximum number of epochs"),
    "batch": (int, "32", "batch size"),
    "patience": (int, "3", "epochs without a better validation MSE before stopping"),
    "weight_decay": (float, "0", "Adam weight decay (L2)"),
    "ridge": (float, "none", "start from the closed-form ridge fit with this per-sample penalty"),
    "ridge_prior": (str, "zero", "map the ridge penalty shrinks towards: zero, mean or last"),
    "loss": (str, "mse", "training loss: mse, l1 or huber (smooth L1, beta 1); validation is always MSE"),
    "seeds": (int, "1", "runs from consecutive seeds whose parameters are averaged"),
}
# Fixed for one run (the model's shape), not per dataset.
VARIANTS = tuple(MODELS)


def hyperparameters(args, dataset):
    hp = {"variant": args.variant, "pred_len": args.pred_len}
    for name in PER_DATASET:
        table = getattr(args, name)
        hp[name] = table.get(dataset, table.get("default"))
    return hp


def portable_arguments(arguments):
    """The command line as recorded: an absolute path to the data directory is
    written as the README writes it, so no machine's own paths are kept."""
    return ["../shared/data/ett" if os.path.isabs(a) and os.path.basename(os.path.normpath(a)) == "ett" else a
            for a in arguments]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("data_dir", help="directory with ETTh1.csv.gz ... ETTm2.csv.gz")
    p.add_argument("--datasets", default=",".join(ettdata.DATASETS))
    p.add_argument("--variant", choices=VARIANTS, default="DLinear")
    p.add_argument("--pred-len", type=int, default=ettdata.PRED_LEN, help="horizon H (default %(default)s)")
    p.add_argument("--out", default=None,
                   help="built-in tables directory to export to (DLinear, horizon 96; default: no export)")
    p.add_argument("--model-dir", default=None,
                   help="directory to write model files to, <variant>-<dataset>-336-<H>.safetensors")
    for name, (kind, default, text) in PER_DATASET.items():
        p.add_argument("--" + name.replace("_", "-"), type=per_dataset(kind), default=per_dataset(kind)(default),
                       help=text + f" (default {default}); per dataset as default=V,ETTh1=V")
    p.add_argument("--seed", type=int, default=2021, help="seed of the first run")
    p.add_argument("--threads", type=int, default=1,
                   help="torch threads; batches of 32 run fastest on one")
    p.add_argument("--jobs", type=int, default=1, help="processes that train the seeds of a dataset in parallel")
    p.add_argument("--test", action="store_true", help="score the exported tables on the test split")
    p.add_argument("--results", default=None, help="write a JSON summary here")
    args = p.parse_args()
    if args.out and (args.variant != "DLinear" or args.pred_len != ettdata.PRED_LEN):
        p.error(f"--out writes the built-in tables, which are DLinear at horizon {ettdata.PRED_LEN}; use --model-dir")
    if args.pred_len < 1:
        p.error("--pred-len must be positive")

    torch.set_num_threads(args.threads)
    torch.use_deterministic_algorithms(True)

    results = {"command": " ".join(["/usr/bin/python3", os.path.relpath(sys.argv[0])] + portable_arguments(sys.argv[1:])),
               "seed": args.seed, "threads": args.threads, "variant": args.variant, "pred_len": args.pred_len,
               "datasets": {}}
    for name in args.datasets.split(","):
        ds = ettdata.canonical_name(name)
        hp = hyperparameters(args, ds)
        start = time.time()
        tensors = {}
        for split, rows in ettdata.load_splits(args.data_dir, ds).items():
            xw, yw = ettdata.make_windows(rows, pred_len=args.pred_len)
            tensors[split] = (torch.from_numpy(xw), torch.from_numpy(yw))
        print(f"{ds}: {hp}", flush=True)
        model, best_epochs, histories = train_dataset(hp, tensors, args.seed, args.jobs)
        seconds = time.time() - start
        entry = dict(hp, best_epochs=best_epochs, history=histories, train_seconds=round(seconds, 1))
        if args.out:
            export(model, args.out, ds)
            model = model_from_tables(args.out, ds)  # score what was written, bit for bit
        if args.model_dir:
            os.makedirs(args.model_dir, exist_ok=True)
            path = os.path.join(args.model_dir, model_file_name(hp, ds))
            export_model_file(model, path, hp, ds)
            model = model_from_file(path)
            entry["model_file"] = os.path.basename(path)
        entry["val_mse"], entry["val_mae"] = evaluate(model, *tensors["val"])
        line = f"{ds}: best epochs {best_epochs} val mse {entry['val_mse']:.6f} mae {entry['val_mae']:.6f}"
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
