"""The PyTorch peer of zarn-dlinear for bench/compare: the same DLinear
forward pass (replicate-padded moving average of 25 steps, seasonal = x -
trend, one linear head per part shared by all channels, forecast = sum), in
the form that suits PyTorch best: channel-major contiguous tensors, so that
each head is one matrix product over all windows x channels, and of three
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

SEQ_LEN, PRED_LEN, CHANNELS, KERNEL, PAD = 336, 96, 7, 25, 12


def load_head(weights_dir, part):
    # Tables are input-step-major [336][96], the transpose of nn.Linear.weight:
    # exactly the right operand of x @ W.
    w = np.fromfile(os.path.join(weights_dir, f"{part}_weight.f32"), dtype="<f4").reshape(SEQ_LEN, PRED_LEN)
    b = np.fromfile(os.path.join(weights_dir, f"{part}_bias.f32"), dtype="<f4")
    return torch.from_numpy(w.copy()).contiguous(), torch.from_numpy(b.copy()).contiguous()


def band_matrix():
    """(360, 336): column t averages padded steps t .. t + 24."""
    band = torch.zeros(SEQ_LEN + 2 * PAD, SEQ_LEN)
    for t in range(SEQ_LEN):
        band[t:t + KERNEL, t] = 1.0 / KERNEL
    return band


class Peer:
    def __init__(self, weights_dir):
        self.ws, self.bs = load_head(weights_dir, "seasonal")
        self.wt, self.bt = load_head(weights_dir, "trend")
        self.band = band_matrix()
        self.moving_averages = {
            "avg_pool1d": lambda p: F.avg_pool1d(p, kernel_size=KERNEL, stride=1),
            "unfold": lambda p: p.unfold(2, KERNEL, 1).mean(-1),
            "band_gemm": lambda p: (p.view(-1, SEQ_LEN + 2 * PAD) @ self.band).view(p.shape[0], CHANNELS, SEQ_LEN),
        }
        self.moving_average = "avg_pool1d"

    def choose_moving_average(self, x):
        """Keeps the fastest moving-average form for x (best of three timed calls each, one for big batches)."""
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
        """x: (n, 336, 7) time-major windows; returns (n, 96, 7) forecasts."""
        n = x.shape[0]
        xc = x.permute(0, 2, 1).contiguous()                          # (n, 7, 336)
        padded = F.pad(xc, (PAD, PAD), mode="replicate")              # (n, 7, 360)
        trend = self.moving_averages[self.moving_average](padded)     # (n, 7, 336)
        seasonal = xc - trend
        rows = n * CHANNELS
        out = torch.addmm(self.bs, seasonal.view(rows, SEQ_LEN), self.ws)   # seasonal head, one GEMM
        out.addmm_(trend.view(rows, SEQ_LEN), self.wt)                     # + trend head, one GEMM
        out += self.bt
        return out.view(n, CHANNELS, PRED_LEN).permute(0, 2, 1).contiguous()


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
    x = torch.from_numpy(np.fromfile(windows_file, dtype="<f4")).view(n, SEQ_LEN, CHANNELS)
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
    parser.add_argument("--weights", required=True)
    parser.add_argument("--threads", type=int, required=True)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    peer = Peer(args.weights)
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
                assert data.size == n * SEQ_LEN * CHANNELS, f"{path}: {data.size} floats, expected {n} windows"
                cache[path] = torch.from_numpy(data).view(n, SEQ_LEN, CHANNELS)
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
