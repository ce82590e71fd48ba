"""The PyTorch peer of zarn-dlinear for bench/compare: the same forward pass
(DLinear: replicate-padded moving average of k steps, seasonal = x - trend,
one linear head per part, forecast = sum; NLinear: the last step subtracted
before its head and added back; Linear: one head; heads shared by all
channels or one per channel, --weights for a built-in model, --model FILE for
a model file), in
the form that suits PyTorch best: channel-major contiguous tensors, so that
each head is one matrix product over all windows x channels (one batched
product over the channels for per-channel heads), and of three
ways to take the moving average (avg_pool1d, unfold + mean, a product with a
banded matrix) the one that is fastest for the batch at hand, chosen by
timing all three before the measured runs.

Run as a worker: reads commands "N REPEATS WINDOWS_FILE [OUT_FILE]" on stdin,
answers "SECONDS MOVING_AVERAGE" (the time of the REPEATS forward calls
alone, and the form used) on stdout. Or serves a share of an arrival
schedule as one server of an open-loop run, as ort_peer.js does: "SERVE
T0_NS SCHEDULE_FILE WINDOWS_FILE N SHARE INDEX MAX_BATCH LOG_FILE", answered
"DONE SERVED OVERLOADED". Thread counts come from the environment
(OMP_NUM_THREADS, OPENBLAS_NUM_THREADS) and --threads, which must agree;
bench/compare sets all three.
"""

import argparse
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "ett"))
import ettdata  # noqa: E402
import model_file  # noqa: E402  (tools/, on the path through ettdata)


def builtin(weights_dir):
    """The built-in model whose tables are in weights_dir (weights/<module>)."""
    root, module = os.path.split(os.path.normpath(weights_dir))
    dataset = next(name for name, m in ettdata.MODULES.items() if m == module)
    return ettdata.builtin_model(root, dataset)


def band_matrix(seq_len, kernel):
    """(L + k - 1, L): column t averages padded steps t .. t + k - 1."""
    band = torch.zeros(seq_len + kernel - 1, seq_len)
    for t in range(seq_len):
        band[t:t + kernel, t] = 1.0 / kernel
    return band


class Peer:
    """Any model of the family (config and tensors as tools/model_file.py
    reads them); the built-in ones are DLinear, L 336, H 96, C 7, shared."""

    def __init__(self, config, tensors):
        self.l, self.h, self.c = config["seq_len"], config["pred_len"], config["channels"]
        self.variant, self.individual = config["variant"], config["individual"]
        self.k = config.get("kernel_size", 25)
        self.pad = (self.k - 1) // 2
        # Input-step-major weights, the right operand of x @ W: shared (L, H)
        # and (H,); per channel (C, L, H) and (C, 1, H) for batched products.
        self.heads = []
        for prefix in model_file.head_prefixes(self.variant):
            names = [f"{prefix}.{c}" for c in range(self.c)] if self.individual else [prefix]
            w = torch.from_numpy(np.stack([tensors[f"{n}.weight"].T for n in names]).astype(np.float32))
            b = torch.from_numpy(np.stack([tensors[f"{n}.bias"] for n in names]).astype(np.float32))
            self.heads.append((w.contiguous(), b[:, None, :].contiguous()) if self.individual
                              else (w[0].contiguous(), b[0].contiguous()))
        self.moving_averages = {"avg_pool1d": lambda p: F.avg_pool1d(p, kernel_size=self.k, stride=1),
                                "unfold": lambda p: p.unfold(2, self.k, 1).mean(-1)}
        if self.variant == "DLinear":
            self.band = band_matrix(self.l, self.k)
            self.moving_averages["band_gemm"] = lambda p: (p.view(-1, self.l + 2 * self.pad) @ self.band).view(
                p.shape[0], self.c, self.l)
        self.moving_average = "avg_pool1d"

    def choose_moving_average(self, x):
        """Keeps the fastest moving-average form for x (best of three timed calls each, one for big batches)."""
        if self.variant != "DLinear":
            self.moving_average = "-"
            return
        best = None
        calls = 3 if x.shape[0] <= 4096 else 1
        for name in self.moving_averages:
            self.moving_average = name
            self.forward(x)
            seconds = min(timed(self.forward, x) for _ in range(calls))
            if best is None or seconds < best[0]:
                best = (seconds, name)
        self.moving_average = best[1]

    def forward(self, x):
        """x: (n, L, C) time-major windows; returns (n, H, C) forecasts."""
        n = x.shape[0]
        xc = x.permute(0, 2, 1).contiguous()                          # (n, C, L)
        last = None
        if self.variant == "NLinear":
            last = xc[:, :, -1:]
            xc = xc - last
        if self.variant == "DLinear":
            padded = F.pad(xc, (self.pad, self.pad), mode="replicate")  # (n, C, L + k - 1)
            trend = self.moving_averages[self.moving_average](padded)   # (n, C, L)
            parts = (xc - trend, trend)
        else:
            parts = (xc,)
        if self.individual:
            # One batched product per kind of head: (C, n, L) @ (C, L, H).
            out = sum(torch.baddbmm(b, part.transpose(0, 1), w) for part, (w, b) in zip(parts, self.heads))
            out = out.transpose(0, 1)                                  # (n, C, H)
        else:
            rows = n * self.c
            (w0, b0), rest = self.heads[0], self.heads[1:]
            out = torch.addmm(b0, parts[0].reshape(rows, self.l), w0)  # first head, one GEMM
            for part, (w, b) in zip(parts[1:], rest):
                out.addmm_(part.reshape(rows, self.l), w)               # + the other, one GEMM
                out += b
            out = out.view(n, self.c, self.h)
        if last is not None:
            out = out + last
        return out.permute(0, 2, 1).contiguous()


def timed(fn, x):
    start = time.perf_counter()
    fn(x)
    return time.perf_counter() - start


# A server this late gives up: the offered rate is beyond what it takes.
GIVE_UP_NS = 1_000_000_000


def serve(peer, fields):
    """One server of an open-loop run: the queries i with i % share == index,
    in order; each due query (up to max_batch at once) runs as soon as the
    server is free, timed from its scheduled arrival."""
    t0, schedule_file, windows_file, n, share, index, max_batch, log_file = fields
    t0, n, share, index, max_batch = int(t0), int(n), int(share), int(index), int(max_batch)
    schedule = np.fromfile(schedule_file, dtype="<i8")
    x = torch.from_numpy(np.fromfile(windows_file, dtype="<f4")).view(n, peer.l, peer.c)
    peer.choose_moving_average(x[:1])
    mine = list(range(index, len(schedule), share))
    lines, overloaded, nxt = [], 0, 0
    while nxt < len(mine):
        due = t0 + int(schedule[mine[nxt]])
        while time.monotonic_ns() < due:
            pass  # spinning: a sleeping thread takes tens of microseconds or more to wake
        now = time.monotonic_ns() - t0
        if now - int(schedule[mine[nxt]]) > GIVE_UP_NS:
            overloaded = 1
            break
        count = 0
        while nxt + count < len(mine) and count < max_batch and schedule[mine[nxt + count]] <= now:
            count += 1
        queries = mine[nxt:nxt + count]
        batch = x[torch.tensor([q % n for q in queries])]
        started = time.monotonic_ns() - t0
        peer.forward(batch)
        done = time.monotonic_ns() - t0
        lines += [f"{q} {schedule[q]} {started} {done}\n" for q in queries]
        nxt += count
    with open(log_file, "w") as f:
        f.writelines(lines)
    print(f"DONE {len(lines)} {overloaded}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--weights", help="a built-in model's tables (models/dlinear/weights/<module>)")
    source.add_argument("--model", help="a model file (tools/model_file.py)")
    parser.add_argument("--threads", type=int, required=True)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    config, tensors = builtin(args.weights) if args.weights else model_file.read(args.model)[:2]
    peer = Peer(config, tensors)
    cache = {}
    with torch.inference_mode():
        for line in sys.stdin:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "SERVE":
                serve(peer, parts[1:])
                continue
            n, repeats, path = int(parts[0]), int(parts[1]), parts[2]
            if path not in cache:
                cache.clear()  # one batch at a time: the big ones are large
                data = np.fromfile(path, dtype="<f4")
                assert data.size == n * peer.l * peer.c, f"{path}: {data.size} floats, expected {n} windows"
                cache[path] = torch.from_numpy(data).view(n, peer.l, peer.c)
                peer.choose_moving_average(cache[path])
            x = cache[path]
            peer.forward(x)  # warm-up: allocator and thread pools
            start = time.perf_counter()
            for _ in range(repeats):
                y = peer.forward(x)
            seconds = time.perf_counter() - start
            if len(parts) > 3:
                y.numpy().astype("<f4").tofile(parts[3])
            print(f"{seconds:.9f} {peer.moving_average}", flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:  # signalled directly: the script that drives it reports the interrupt
        sys.exit(130)
