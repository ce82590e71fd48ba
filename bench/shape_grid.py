"""The grid of bench/shapes: its configurations, the windows of a call, the
tables, the cost-per-operation check and the plot. What runs them is
bench/shapes; everything here works on the figures alone, so a shapes.json
draws its tables and plot again.

The grid goes one factor at a time around DLinear's common shape (input 336,
horizon 96, 7 channels): horizons 96/192/336/720 at input 336, inputs
96/336/720 at horizon 96, channels 7/21/321, for each variant (DLinear,
NLinear, Linear) and head layout (shared, one per channel); and the paper's
efficiency shape (DLinear, input 96, horizon 720, 321 channels, shared
heads) as its own row, after the same shape for NLinear and Linear."""

import statistics

from bench_machine import count, quartiles

BASE = (336, 96, 7)  # L, H, C
SHAPES = [(336, 96, 7), (336, 192, 7), (336, 336, 7), (336, 720, 7), (96, 96, 7), (720, 96, 7), (336, 96, 21),
          (336, 96, 321)]
VARIANTS = ("DLinear", "NLinear", "Linear")
HEADS = ("shared", "per-channel")
PAPER = {"variant": "DLinear", "individual": False, "seq_len": 96, "pred_len": 720, "channels": 321}
# The paper's figure for its efficiency shape: time per window on one core,
# hardware not stated.
PAPER_MS = 0.4
KERNEL_SIZE = 25

# A call of the batch size is cut to the largest power of two whose windows
# and forecasts fit in this many bytes (256 MiB): 4,096 windows of 321 channels would
# take gigabytes, and each peer holds several copies of them.
CALL_BYTES = 256 << 20
# Every configuration's cost per operation within this of the median.
COST_SPREAD = 0.15

PEERS = [("torch", "PyTorch"), ("ort", "ORT"), ("ort_folded", "ORT folded")]
PEER_NAMES = dict(PEERS)


def name_of(config):
    heads = "per-channel" if config["individual"] else "shared"
    return (f"{config['variant']}/{heads}/L{config['seq_len']}/H{config['pred_len']}/C{config['channels']}"
            + ("/paper" if config.get("paper") else ""))


def grid(variants=VARIANTS, heads=HEADS, paper=True):
    """The configurations in table order: for each variant and head layout the
    shapes one factor at a time, then the paper's shape (the other variants'
    first)."""
    configs = []
    for variant in variants:
        for layout in heads:
            for L, H, C in SHAPES:
                configs.append({"variant": variant, "individual": layout == "per-channel", "seq_len": L,
                                "pred_len": H, "channels": C, "kernel_size": KERNEL_SIZE, "paper": False})
    if paper:
        # The paper's shape for the other variants too: the targets compare every variant there.
        for variant in variants:
            if variant != PAPER["variant"]:
                configs.append({**PAPER, "variant": variant, "kernel_size": KERNEL_SIZE, "paper": False})
        configs.append({**PAPER, "kernel_size": KERNEL_SIZE, "paper": True})
    return configs


def call_windows(config, batch):
    """(windows of one call at batch size `batch`, why fewer or None)."""
    per_window = 4 * config["channels"] * (config["seq_len"] + config["pred_len"])
    n = batch
    while n > 1 and n * per_window > CALL_BYTES:
        n //= 2
    if n == batch:
        return n, None
    return n, (f"{batch:,} windows of this shape would hold {batch * per_window / 1e9:,.1f} GB of windows and "
               f"forecasts; {n:,} hold {n * per_window / 1e6:,.0f} MB")


def operations(mix):
    """Scalar operations of one window: multiplies, additions and divisions."""
    return mix["mul"] + mix["add"] + mix["div"]


def median(values):
    return quartiles(values)[1]


def rate_text(figure):
    """A windows/s cell: the median, or 'n/a (reason)'."""
    if "na" in figure:
        return f"n/a ({figure['na']})"
    return f"{median(figure['rounds']):,.0f}"


def spread_text(values, digits=2, unit=""):
    q1, q2, q3 = quartiles(values)
    return f"{q2:.{digits}f}{unit} ({q1:.{digits}f}-{q3:.{digits}f})"


def best_peer_ratios(point, keys):
    """Ours over the fastest measured peer, round by round (rounds where every
    shown peer measured)."""
    measured = [point["peers"][k]["rounds"] for k in keys if "rounds" in point["peers"].get(k, {})]
    if not measured:
        return []
    ours = point["ours"]["rounds"]
    return [o / max(p[i] for p in measured) for i, o in enumerate(ours) if all(i < len(p) for p in measured)]


def point_of(entry, threads, batch):
    """The point of one configuration at a thread count, 1 window (batch False) or its batch."""
    for p in entry["points"]:
        if p["threads"] == threads and (p["windows"] == 1) != batch:
            return p
    return None


def cost_rows(doc):
    """The cost-per-operation check: each configuration's time per window, 1
    thread, its batch, over its operations; (rows, median ns per op). With
    the cost pass's rounds (every configuration once a round, in turn), each
    row's distance from the median is the median over the rounds of its
    distance from that round's median, so that the machine's speed moving
    between configurations does not enter it; else from the grid's points."""
    rows = []
    for entry in doc["grid"]:
        rates = entry.get("cost_rounds")
        p = point_of(entry, 1, True)
        if not rates:
            if p is None or "rounds" not in p["ours"]:
                continue
            rates = p["ours"]["rounds"]
        seconds = 1.0 / median(rates)
        ops = operations(entry["mix"])
        rows.append({"name": entry["name"], "config": entry, "us": seconds * 1e6, "ops": ops,
                     "ns_per_op": seconds * 1e9 / ops, "per_round": [1e9 / (r * ops) for r in rates]})
    if not rows:
        return [], None
    mid = statistics.median(r["ns_per_op"] for r in rows)
    rounds = min(len(r["per_round"]) for r in rows)
    if all(entry.get("cost_rounds") for entry in doc["grid"]) and rounds > 0:
        mids = [statistics.median(r["per_round"][i] for r in rows) for i in range(rounds)]
        for r in rows:
            r["off"] = median([r["per_round"][i] / mids[i] - 1 for i in range(rounds)])
    else:
        for r in rows:
            r["off"] = r["ns_per_op"] / mid - 1
    return rows, mid


def heads_text(config):
    return "per-channel" if config["individual"] else "shared"


def config_cells(config):
    return f"{config['variant']} | {heads_text(config)} | {config['seq_len']} | {config['pred_len']} | " \
           f"{config['channels']}"


def grid_lines(doc):
    """The grid's tables, the cost check and the paper's row, as markdown lines."""
    keys = [k for k, _ in PEERS if k in doc["peers"]]
    lines = []
    threads_list = doc["threads"]
    for t in threads_list:
        for batch in (True, False):
            entries = [(e, point_of(e, t, batch)) for e in doc["grid"]]
            entries = [(e, p) for e, p in entries if p is not None]
            if not entries:
                continue
            calls = f"{doc['batch']:,} windows a call" if batch else "1 window a call"
            lines += ["", f"### {count(t, 'thread')}, {calls}", "",
                      ("| variant | heads | L | H | C | windows | ours w/s | ours µs/window | ours of limit | "
                       + "".join(f"{PEER_NAMES[k]}{'*' if k == 'ort_folded' else ''} w/s | " for k in keys)
                       + ("ours / best peer |" if keys else "")).rstrip(),
                      "|---|---|---:|---:|---:|---:|---:|---:|---:|" + "---:|" * (len(keys) + (1 if keys else 0))]
            for e, p in entries:
                ours = p["ours"]["rounds"]
                row = (f"| {config_cells(e)}{' (paper)' if e.get('paper') else ''} | "
                       f"{p['windows']:,}{'†' if batch and e.get('batch_note') else ''} | {median(ours):,.0f} | "
                       f"{1e6 / median(ours):,.2f} | {spread_text(p['of_limit'], 3)} | ")
                row += "".join(f"{rate_text(p['peers'][k])} | " for k in keys)
                if keys:
                    ratios = best_peer_ratios(p, keys)
                    row += (spread_text(ratios, unit=" x") if ratios else "n/a (no peer measured)") + " |"
                lines.append(row.rstrip())
    notes = sorted({e["batch_note"] for e in doc["grid"] if e.get("batch_note")})
    if notes:
        lines += ["", "† fewer windows a call than " + f"{doc['batch']:,}: " + "; ".join(
            f"{e['name']}: {e['batch_note']}" for e in doc["grid"] if e.get("batch_note"))]
    lines += ["", "ours of limit: our windows/s over the limit probe of the configuration's own operation mix "
              "(one core) times the threads, within each round (median and interquartile range). ours / best peer: "
              "the median over the rounds of ours over the fastest peer of that round, with its interquartile "
              "range. n/a: that peer could not run that point, for the reason given."]
    if "ort_folded" in keys:
        lines += ["", "\\* ORT folded: the whole model as one L x H matrix per head (DLinear (I - A) Ws + A Wt, A "
                  "the moving average's matrix; NLinear's last-step subtraction folded in): not bit-exact, half "
                  "DLinear's multiplies, FMA."]

    rows, mid = cost_rows(doc)
    if rows:
        low, high = min(r["off"] for r in rows), max(r["off"] for r in rows)
        holds = max(-low, high) <= COST_SPREAD
        out = [r for r in rows if abs(r["off"]) > COST_SPREAD]
        interleaved = all(e.get("cost_rounds") for e in doc["grid"])
        lines += ["", "## Cost per operation", "",
                  f"Our time per window on 1 thread at {doc['batch']:,} windows a call (fewer where marked †) over "
                  "the configuration's scalar operations per window (each head output's L products, L additions "
                  "and bias; DLinear's moving average, its division and subtraction per step and the heads' sum; "
                  "NLinear's subtraction and addition; zarn-bench-kernels --mix): if the cost is linear in the "
                  "operations, every row's time per operation is the same. "
                  + (f"Measured apart from the grid, {count(len(rows[0]['per_round']), 'round')} of every "
                     "configuration in turn; of the median: the median over the rounds of the row's time per "
                     "operation over that round's median across the table." if interleaved else
                     "From the grid's points; of the median: the row's median over the table's."), "",
                  "| variant | heads | L | H | C | operations per window | µs per window | ps per operation | "
                  "of the median |",
                  "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
        for r in rows:
            lines.append(f"| {config_cells(r['config'])}{' (paper)' if r['config'].get('paper') else ''} | "
                         f"{r['ops']:,.0f} | {r['us']:,.2f} | {r['ns_per_op'] * 1e3:,.1f} | {r['off']:+.1%} |")
        lines += ["", f"Spread across the table: {mid * 1e3:,.1f} ps per operation at the median, from {low:+.1%} "
                  f"to {high:+.1%} of it (target: every configuration within +-{COST_SPREAD:.0%}): "
                  + ("holds." if holds else f"missed by {len(out)} of {len(rows)}: "
                     + ", ".join(f"{r['name']} {r['off']:+.1%}" for r in out) + ".")]

    for e in doc["grid"]:
        p = point_of(e, 1, True)
        if e.get("paper") and p is not None:
            ms = 1e3 / median(p["ours"]["rounds"])
            q1, _, q3 = quartiles([1e3 / v for v in p["ours"]["rounds"]])
            one = point_of(e, 1, False)
            lines += ["", "## The paper's efficiency shape", "",
                      f"DLinear, input 96, horizon 720, 321 channels, shared heads, on one core: {ms:.3f} ms per "
                      f"window (IQR {q1:.3f}-{q3:.3f}) at {p['windows']:,} windows a call"
                      + (f", {1e3 / median(one['ours']['rounds']):.3f} ms at 1 window a call" if one else "")
                      + f"; the paper states {PAPER_MS} ms per window (hardware not stated)."]
    return lines


# Each program's points a little to the right of the last one's, ours in
# place, so that at one L x H x C none hides another.
DODGE = {"ours": 1.0, "torch": 1.06, "ort": 1.12, "ort_folded": 1.18}


def figure(doc):
    """Cost against L x H x C, log-log: µs per window of ours and each peer,
    one panel per thread count and calls of 1 window or the batch; filled
    markers for shared heads, hollow for per-channel; a grey line of slope 1
    through our common shape, where a cost linear in L x H x C lies."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.lines
    import matplotlib.pyplot as plt

    keys = ["ours"] + [k for k, _ in PEERS if k in doc["peers"]]
    labels = {"ours": "zarn-dlinear-model (bit-exact)", "torch": "PyTorch", "ort": "ORT, as written",
              "ort_folded": "ORT folded into one matrix (not bit-exact)"}
    styles = {"ours": ("#1f1f7a", "o"), "torch": ("#e08214", "s"), "ort": ("#1b9e77", "^"),
              "ort_folded": ("#d7301f", "v")}
    panels = [(t, batch) for t in doc["threads"] for batch in (True, False)
              if any(point_of(e, t, batch) for e in doc["grid"])]
    columns = 2 if len(panels) > 1 else 1
    rows = (len(panels) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(6.2 * columns, 4.6 * rows + 1.2), squeeze=False,
                             sharex=True, sharey=True)
    for ax, (t, batch) in zip(axes.flat, panels):
        ref = None
        for key in keys:
            color, marker = styles[key]
            for individual in (False, True):
                xs, ys = [], []
                for e in doc["grid"]:
                    p = point_of(e, t, batch)
                    if p is None or e["individual"] != individual:
                        continue
                    figure_ = p["ours"] if key == "ours" else p["peers"].get(key, {})
                    if "rounds" not in figure_:
                        continue
                    size = e["seq_len"] * e["pred_len"] * e["channels"]
                    xs.append(size * DODGE[key])
                    ys.append(1e6 / median(figure_["rounds"]))
                    if key == "ours" and not individual and e["variant"] == "DLinear" and \
                            (e["seq_len"], e["pred_len"], e["channels"]) == BASE:
                        ref = (size, ys[-1])
                ax.scatter(xs, ys, s=42 if key == "ours" else 30, marker=marker, linewidths=1.3,
                           facecolors="none" if individual else color, edgecolors=color,
                           zorder=3 if key == "ours" else 2, alpha=0.9)
        if ref:
            span = [min(e["seq_len"] * e["pred_len"] * e["channels"] for e in doc["grid"]) / 1.5,
                    max(e["seq_len"] * e["pred_len"] * e["channels"] for e in doc["grid"]) * 1.5]
            ax.plot(span, [ref[1] * s / ref[0] for s in span], color="#999999", linestyle=(0, (4, 3)),
                    linewidth=1.0, zorder=1)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.grid(True, which="major", color="#dddddd", linewidth=0.6)
        ax.set_title(f"{count(t, 'thread')}, " + (f"{doc['batch']:,} windows a call" if batch else "1 window a call"),
                     fontsize=10)
        ax.tick_params(labelsize=8)
    for ax in axes[-1]:
        ax.set_xlabel("L x H x C (input steps x horizon x channels)", fontsize=9)
    for ax in axes[:, 0]:
        ax.set_ylabel("µs per window (lower is better)", fontsize=9)
    for ax in list(axes.flat)[len(panels):]:
        ax.set_visible(False)
    handles = [matplotlib.lines.Line2D([], [], color=styles[k][0], marker=styles[k][1], linestyle="none",
                                       label=labels[k]) for k in keys]
    handles += [matplotlib.lines.Line2D([], [], color="#555555", marker="o", linestyle="none", label="shared heads"),
                matplotlib.lines.Line2D([], [], color="#555555", marker="o", markerfacecolor="none",
                                        linestyle="none", label="per-channel heads"),
                matplotlib.lines.Line2D([], [], color="#999999", linestyle=(0, (4, 3)),
                                        label="slope 1 through our DLinear 336 x 96 x 7")]
    variants = ", ".join(v for v in VARIANTS if any(e["variant"] == v for e in doc["grid"]))
    fig.suptitle(f"Cost of a window against its shape ({variants}"
                 + ("; each peer's points shifted slightly right of ours" if len(keys) > 1 else "")
                 + f")\n{doc['cpu']}, "
                 f"{count(doc['cpus_used'], 'CPU')} used, kernel {doc['kernel']}, {doc['date']}", fontsize=11)
    fig.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, 1 - 0.75 / fig.get_figheight()),
               ncol=4, fontsize=8.5, frameon=False)
    fig.subplots_adjust(top=1 - 1.45 / fig.get_figheight(), bottom=0.6 / fig.get_figheight(), left=0.08,
                        right=0.98, hspace=0.25, wspace=0.06)
    return fig


def plot(doc, out):
    """The figure into an Output (a PNG)."""
    import matplotlib.pyplot as plt
    fig = figure(doc)
    fig.savefig(out.file, format="png", dpi=100)
    plt.close(fig)
    out.publish()
