"""Rounds of a Google Benchmark program, as the bench scripts run them: one
process a round, every benchmark once a round in a short slice, and the
runs collapsed into each counter's median with every round's value kept."""

import json
import os
import shlex
import subprocess
import tempfile

from bench_machine import Progress, count, quartiles, say, tool_output
from script_io import Failure


# What the benchmark library says when it was built without NDEBUG, as
# Debian's package is, and why it does not touch these figures.
DEBUG_WARNING = "Library was built as DEBUG"
DEBUG_NOTE = ("(that warning is about the benchmark library's own build; every figure here is timed by "
              "our own clock around the measured code alone, as manual time, so the library's checks, which run "
              "between timed iterations, are not in it)")


def run_benchmarks(script, bench, repetitions, min_time, pattern):
    """Runs a Google Benchmark program once per round, every benchmark once a round,
    passing its lines on with progress; returns one JSON report holding the
    runs of every round."""
    listed = tool_output([bench, "--benchmark_list_tests=true", f"--benchmark_filter={pattern}"]).split()
    if not listed:
        raise Failure(f"no benchmark matches {pattern!r}")
    # A run takes about 1.2 x its minimum time for the timed code, and nearly as long again for the
    # limit probe run between its timed calls.
    progress = Progress([name for _ in range(repetitions) for name in listed],
                        len(listed) * repetitions * float(min_time) * 2.2)
    say(f"{script}: {count(len(listed), 'benchmark')} x {count(repetitions, 'round')} of at least {min_time} s, "
        f"{progress.left()}")
    report = None
    with tempfile.TemporaryDirectory() as tmp:
        for round_number in range(repetitions):
            report_path = os.path.join(tmp, f"round-{round_number}.json")
            cmd = [bench, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
                   "--benchmark_format=console", "--benchmark_color=false",
                   f"--benchmark_out={report_path}", "--benchmark_out_format=json"]
            # Google Benchmark's header (on its standard error) only once.
            proc = subprocess.Popen(cmd, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT if report is None else subprocess.DEVNULL, text=True)
            try:
                for line in proc.stdout:
                    line = line.rstrip("\n")
                    if line.startswith("BM_"):  # one run
                        progress.step()
                        say(f"{progress.where()} round {round_number + 1}/{repetitions} {line}")
                    elif report is None:
                        say(line)
                        if DEBUG_WARNING in line:
                            say(f"{script}: {DEBUG_NOTE}")
            except BaseException:  # an interrupt: the benchmark stops with the script
                proc.kill()
                proc.wait()
                raise
            if proc.wait() != 0:
                raise Failure(f"{shlex.join(cmd)} failed (status {proc.returncode})")
            with open(report_path) as f:
                this = json.load(f)
            if report is None:
                report = this
            else:
                report["benchmarks"] += this["benchmarks"]
    return report


def collapse(report, counters):
    """One entry per benchmark: each counter's median over its runs, and every
    run's values under "rounds"."""
    runs = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        entry = runs.setdefault(b["run_name"], {"run_name": b["run_name"], "rounds": {}})
        for key in counters:
            if key in b:
                entry["rounds"].setdefault(key, []).append(b[key])
    for entry in runs.values():
        for key, values in entry["rounds"].items():
            entry[key] = quartiles(values)[1]
    return list(runs.values())


def spread(values, digits=3):
    """'0.823 (0.801-0.840)': the median and the interquartile range."""
    q1, median, q3 = quartiles(values)
    return f"{median:.{digits}f} ({q1:.{digits}f}-{q3:.{digits}f})"
