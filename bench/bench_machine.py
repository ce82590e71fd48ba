"""What the bench scripts share: facts about this machine for the results
headers, where results go, progress lines, and the synthetic windows files
they run on.

Results: every script writes into ROOT/<processor>/, ROOT given by --out. The
default ROOT is a new folder under build/results/ (ignored by git), so a
trial run never touches the figures of record; `--out bench/results` updates
the record of this processor, beside the other processors' folders."""

import datetime
import os
import platform
import re
import subprocess
import sys
import time

INPUT_BYTES = 336 * 7 * 4  # one window: 336 steps x 7 channels of f32

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RECORD = os.path.join(HERE, "results")


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def core_count():
    """The CPUs this process may run on (a run under taskset measures those)."""
    return len(os.sched_getaffinity(0))


def machine_cores():
    """The machine's CPUs, which name it whatever this run may use."""
    return os.cpu_count() or core_count()


def processor_slug(model, cores):
    """The folder name of one processor's results: its model name without
    trademarks and filler words, in lower case, and the core count."""
    name = re.sub(r"\((?:R|TM|C)\)", " ", model, flags=re.I)
    name = re.sub(r"\b(?:CPU|Processor)\b|@", " ", name, flags=re.I)
    words = re.sub(r"[^a-z0-9.]+", "-", name.lower()).strip("-") or "unknown-processor"
    return f"{words}-{cores}-cores"


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def machine_line(kernel, date):
    """The header line every results file starts with: processor, cores, kernel, date."""
    return f"- processor: {cpu_model()}, {count(machine_cores(), 'core')}; kernel: {kernel}; date: {date}"


def count(n, unit):
    """'1 window', '4,096 windows'."""
    return f"{n:,} {unit}" + ("" if n == 1 else "s")


def default_kernel(bench):
    """The kernel the program picks on this processor when ZARN_KERNEL is unset,
    as the library's own list says (zarn-bench-kernels --list-kernels: name,
    vector bits, runs here, default)."""
    out = subprocess.run([bench, "--list-kernels"], check=True, capture_output=True, text=True).stdout
    m = re.search(r"^(\w+) \d+ runs default$", out, re.M)
    if not m:
        sys.exit(f"{bench} names no default kernel")
    return m.group(1)


def results_dir(out):
    """The folder the results go to: OUT/<processor>/, OUT by default a new
    folder under build/results/ named by the time of the run."""
    if out is None:
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
        out = os.path.join(ROOT, "build", "results", stamp)
    path = os.path.join(out, processor_slug(cpu_model(), machine_cores()))
    os.makedirs(path, exist_ok=True)
    return path


def results_name(base, kernel, default):
    """compare, scaling: one set of files per processor for its default kernel,
    and one per other kernel run on it (compare-avx2.md beside compare.md)."""
    return base if kernel == default else f"{base}-{kernel}"


def say(*parts):
    print(*parts, flush=True)


def duration(seconds):
    seconds = max(0, int(round(seconds)))
    if seconds < 90:
        return f"{seconds} s"
    return f"{seconds // 60} min {seconds % 60:02d} s"


class Progress:
    """Steps done out of a planned list, and an estimate of the time left.

    `plan` lists the steps in order, each by a key; a key may come back (the
    same point in a later round). The time left is the sum, over the steps to
    come, of the last time its key took, else the mean of the steps so far,
    else `first_guess` seconds for the whole plan."""

    def __init__(self, plan, first_guess=None):
        self.plan, self.done, self.guess = list(plan), 0, first_guess
        self.start = self.last = time.monotonic()
        self.took = {}

    def step(self):
        now = time.monotonic()
        self.took[self.plan[self.done]] = now - self.last
        self.last = now
        self.done += 1

    def seconds_left(self):
        if self.done == 0:
            return self.guess
        mean = (self.last - self.start) / self.done
        return sum(self.took.get(key, mean) for key in self.plan[self.done:])

    def left(self):
        seconds = self.seconds_left()
        return "time left unknown" if seconds is None else f"about {duration(seconds)} left"

    def where(self):
        return f"[{self.done}/{len(self.plan)}, {self.left()}]"


def windows_file(synth, work, n):
    """A file of n synthetic windows in work/, made by zarn-synth-windows unless it is there."""
    path = os.path.join(work, f"windows-{n}.f32")
    if not (os.path.exists(path) and os.path.getsize(path) == n * INPUT_BYTES):
        say(f"making {count(n, 'synthetic window')} ({n * INPUT_BYTES / 1e6:,.1f} MB): {path}")
        subprocess.run([synth, str(n), path], check=True)
    return path
