#!/usr/bin/python3
"""The main job's closing lines and its JSON document (tools/run-benchmark).

    main_job_report.py --json FILE|"" --build DIR --kernel NAME --chosen-by default|ZARN_KERNEL
        --windows-file FILE --command TEXT --run REPORT_LINE PROBE ... [--calibration REPEATS MS]

Each --run is one measured run: the program's report line (zarn-dlinear's,
or zarn-dlinear-model's with the model file's variant and shape) and the
limit probe measured right after it on as many threads as the run's ("BITS
WINDOWS_PER_S" a core, zarn-bench-kernels --limit-probe KERNEL --threads T
--windows N, for a model file with --model: its own operation mix). Prints,
on standard error, the line for people (the median
windows/s and the range of the runs, the kernel and why, the processor, the
threads) and a last line with the figure against this processor's limit and
where the JSON document went. An empty --json puts the document beside the
bench results (build/results/<time>/<processor>/run-benchmark.json).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_machine import (core_count, count, default_choice, loadavg, now_utc, processor_facts,  # noqa: E402
                           results_dir)
from script_io import Failure, Output, run  # noqa: E402

RUN_FIELDS = r" windows=(?P<windows>\d+) threads=(?P<threads>\d+) repeats=(?P<repeats>\d+) predict_ms=(?P<ms>[0-9.]+)$"
BUILTIN_REPORT = re.compile(r"^zarn-dlinear data=(?P<data>\S*)" + RUN_FIELDS)
MODEL_REPORT = re.compile(r"^zarn-dlinear-model model=(?P<file>.+) variant=(?P<variant>\w+) L=(?P<L>\d+) H=(?P<H>\d+) "
                          r"C=(?P<C>\d+) individual=(?P<individual>true|false)(?: k=(?P<k>\d+))?" + RUN_FIELDS)
PROBE = re.compile(r"^(\d+) ([0-9.]+)$")


def grouped(value):
    return f"{value:,.0f}"


def cpu_list(cpus):
    """Sorted CPU numbers as taskset's list: '0-3,8'."""
    parts, start = [], None
    for i, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if i + 1 == len(cpus) or cpus[i + 1] != cpu + 1:
            parts.append(str(start) if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(parts)


def commit():
    """The checkout's commit and whether files differ from it; None outside git."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True, text=True)
        if head.returncode != 0:
            return None
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip() != ""
    except OSError:
        return None
    return {"id": head.stdout.strip(), "modified": dirty}


def compiler(build):
    """The build's C++ compiler as it names itself ('g++ (Debian 12.2.0-14) 12.2.0'); None when unknown."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", f.read(), re.M)
        version = subprocess.run([m.group(1), "--version"], capture_output=True, text=True).stdout
        return {"path": m.group(1), "version": version.splitlines()[0]}
    except (OSError, AttributeError, IndexError):
        return None


def model_of(m):
    """A model file's report fields as the JSON holds them."""
    return {"file": m["file"], "variant": m["variant"], "seq_len": int(m["L"]), "pred_len": int(m["H"]),
            "channels": int(m["C"]), "individual": m["individual"] == "true",
            "kernel_size": int(m["k"]) if m["k"] else None}


def parse_run(report, probe):
    m, p = BUILTIN_REPORT.match(report) or MODEL_REPORT.match(report), PROBE.match(probe)
    if not m:
        raise Failure(f"unexpected report line: {report}")
    if not p:
        raise Failure(f"unexpected limit probe output: {probe}")
    fields = m.groupdict()
    windows, threads, repeats, ms = int(m["windows"]), int(m["threads"]), int(m["repeats"]), float(m["ms"])
    if ms <= 0:
        raise Failure(f"too fast to time: {report}")
    rate = windows * repeats / (ms / 1000)
    limit = float(p.group(2))
    return {"report": report, "data": fields.get("data"), "model": model_of(m) if "file" in fields else None,
            "windows": windows, "threads": threads, "repeats": repeats,
            "predict_ms": ms, "windows_per_s": rate, "limit_probe_bits": int(p.group(1)),
            "limit_probe_windows_per_s": limit, "of_limit_per_core": rate / (threads * limit)}


def spread(values):
    return {"median": statistics.median(values), "lowest": min(values), "highest": max(values)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--json", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--chosen-by", choices=("default", "ZARN_KERNEL"), required=True)
    parser.add_argument("--windows-file", required=True)
    parser.add_argument("--command", required=True)
    parser.add_argument("--calibration", nargs=2, metavar=("REPEATS", "MS"), default=None,
                        help="the calibration run the repeat count was scaled from")
    parser.add_argument("--run", nargs=2, action="append", metavar=("REPORT", "PROBE"), required=True)
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "zarn-bench-kernels")
    default, reason = default_choice(bench)
    runs = [parse_run(report, probe) for report, probe in args.run]
    last = runs[-1]
    n, threads, repeats = last["windows"], last["threads"], last["repeats"]
    rates = spread([r["windows_per_s"] for r in runs])
    of_limit = statistics.median(r["of_limit_per_core"] for r in runs)
    probe = spread([r["limit_probe_windows_per_s"] for r in runs])
    processor = processor_facts()
    pinned = os.environ.get("ZARN_CPUS") or None
    cpus = sorted(os.sched_getaffinity(0))
    why = (f"the default: {reason}" if args.chosen_by == "default"
           else f"ZARN_KERNEL; the default here: {default}")
    at = "at 1 thread" if threads == 1 else f"per core at {threads} threads"

    document = {
        "program": "run-benchmark",
        "date": now_utc(),
        "command": args.command,
        "data": last["data"],
        "model": last["model"],
        "windows": n,
        "windows_file": os.path.abspath(args.windows_file),
        "threads": threads,
        "repeats": repeats,
        "calibration": ({"repeats": int(args.calibration[0]), "predict_ms": float(args.calibration[1])}
                        if args.calibration else None),
        "runs": runs,
        "windows_per_s": rates,
        "limit": {
            "probe_bits": last["limit_probe_bits"],
            "windows_per_s_per_core": probe,
            "of_limit_per_core": of_limit,
        },
        "kernel": {"name": args.kernel, "chosen_by": args.chosen_by, "default": default, "default_reason": reason},
        "processor": processor,
        "cpus": {"usable": core_count(), "list": cpu_list(cpus), "zarn_cpus": pinned},
        "load_average": loadavg(),
        "commit": commit(),
        "compiler": compiler(args.build),
    }
    path = args.json or os.path.join(results_dir(None), "run-benchmark.json")
    out = Output(path, inputs=[args.windows_file])
    json.dump(document, out, indent=1)
    out.write("\n")
    out.publish()

    say = lambda line: print(line, file=sys.stderr)  # noqa: E731
    say(f"{grouped(rates['median'])} windows/s (median of {len(runs)} runs, range {grouped(rates['lowest'])}-"
        f"{grouped(rates['highest'])}; {n:,} windows x {repeats:,} repeats), kernel {args.kernel} ({why}), "
        f"{processor['label']}, {count(threads, 'thread')}" + (f", ZARN_CPUS={pinned}" if pinned else ""))
    mix = ", this model's operation mix" if last["model"] else ""
    say(f"limit probe {grouped(probe['median'])} windows/s a core ({last['limit_probe_bits']}-bit{mix}, measured "
        f"after each run); the runs' median ratio to it = {of_limit:.2f} of this processor's limit {at}; JSON: {out.path}")
    return 0


if __name__ == "__main__":
    run("run-benchmark", main)
