"""What the bench scripts share: facts about this machine for the results
headers, where results go, progress lines, and the synthetic windows files
they run on.

Results: every script writes into ROOT/<processor>/, ROOT given by --out. The
default ROOT is a new folder under build/results/ (ignored by git), so a
trial run never touches the figures of record; `--out bench/results` updates
the record of this processor, beside the other processors' folders."""

import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RECORD = os.path.join(HERE, "results")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from script_io import Failure  # noqa: E402

INPUT_BYTES = 336 * 7 * 4  # one window: 336 steps x 7 channels of f32


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


# Microarchitectures by CPUID vendor, family and model (and the steppings
# where one model number holds two designs), and aarch64's by MIDR implementer
# and part: the one list is machine/processor_kinds.hpp, which the C++ reports
# expand too; any other processor is named by its numbers alone.
KINDS_LIST = os.path.join(ROOT, "machine", "processor_kinds.hpp")


def _read_kinds():
    with open(KINDS_LIST) as f:
        text = f.read()
    x86 = [(vendor, int(family, 16), int(model, 16),
            None if (low, high) == ("0", "255") else range(int(low), int(high) + 1), name)
           for vendor, family, model, low, high, name in re.findall(
               r'X86_KIND\((\w+), (0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+), (\d+), (\d+), "([^"]+)"\)', text)]
    arm = {(int(i, 16), int(p, 16)): name
           for i, p, name in re.findall(r'ARM_KIND\((0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+), "([^"]+)"\)', text)}
    implementers = {int(i, 16): name for i, name in re.findall(r'ARM_IMPLEMENTER\((0x[0-9A-Fa-f]+), "([^"]+)"\)', text)}
    if not x86 or not arm or not implementers:
        raise RuntimeError(f"no processor kinds found in {KINDS_LIST}")
    return x86, arm, implementers


X86_KINDS, ARM_KINDS, ARM_IMPLEMENTERS = _read_kinds()  # vendor, family, model, steppings (None: any), name


def kind_parts(fields):
    """(microarchitecture or None, the numbers as text) from /proc/cpuinfo's
    fields of one CPU; None when the fields name neither an x86-64 nor an
    aarch64 processor."""
    def number(key, base):
        try:
            return int(fields[key], base)
        except (KeyError, ValueError):
            return None

    family, model, stepping = number("cpu family", 10), number("model", 10), number("stepping", 10)
    if family is not None and model is not None:
        vendor = fields.get("vendor_id", "")
        name = next((n for v, f, m, steps, n in X86_KINDS
                     if (v, f, m) == (vendor, family, model) and (steps is None or stepping in steps)), None)
        return name, f"family {family:02x}h model {model:02x}h" + (f" stepping {stepping}" if stepping is not None else "")
    implementer, part = number("CPU implementer", 16), number("CPU part", 16)
    if implementer is not None and part is not None:
        return ARM_KINDS.get((implementer, part)), f"implementer {implementer:02x}h part {part:03x}h"
    return None


def processor_kind(fields):
    """'Zen 4, family 19h model 11h stepping 1' from /proc/cpuinfo's fields of one
    CPU (x86-64), or 'Neoverse N1, implementer 41h part d0ch' (aarch64); None
    when the fields say neither."""
    parts = kind_parts(fields)
    if parts is None:
        return None
    name, text = parts
    return f"{name}, {text}" if name else text


def cpu_fields():
    """The fields of the first CPU in /proc/cpuinfo."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if not line.strip():
                    if fields:
                        break
                    continue
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    return fields


def model_name(fields):
    """The model name of /proc/cpuinfo, else on aarch64 the maker's name, else None."""
    implementer = fields.get("CPU implementer", "")
    return fields.get("model name") or (
        ARM_IMPLEMENTERS.get(int(implementer, 16)) if re.fullmatch(r"0x[0-9a-fA-F]+", implementer) else None)


def cpu_model():
    """The processor as results name it: its model name and, in brackets, its
    kind ('AMD EPYC (Zen 4, family 19h model 11h stepping 1)'), as the C++
    reports do (machine/processor_label.cpp)."""
    fields = cpu_fields()
    model = model_name(fields) or "unknown"
    kind = processor_kind(fields)
    return f"{model} ({kind})" if kind else model


def processor_facts():
    """The processor field by field, for JSON documents: the label of
    cpu_model, the model name, the microarchitecture (None where the list
    does not know it) and the numbers the processor reports of itself."""
    fields = cpu_fields()
    facts = {"label": cpu_model(), "model_name": model_name(fields),
             "microarchitecture": (kind_parts(fields) or (None,))[0]}
    for key, name, base in (("vendor_id", "vendor", None), ("cpu family", "family", 10), ("model", "model", 10),
                            ("stepping", "stepping", 10), ("CPU implementer", "implementer", 16),
                            ("CPU part", "part", 16)):
        if key in fields:
            try:
                facts[name] = int(fields[key], base) if base else fields[key]
            except ValueError:
                facts[name] = None
    return facts


def core_count():
    """The CPUs this process may run on (a run under taskset measures those)."""
    return len(os.sched_getaffinity(0))


def machine_cores():
    """The machine's CPUs, which name it whatever this run may use."""
    return os.cpu_count() or core_count()


def processor_slug(model, cores):
    """The folder name of one processor's results: its model name (cpu_model)
    without trademarks and filler words, its kind without the stepping, in
    lower case, and the core count."""
    name = re.sub(r"\((?:R|TM|C)\)", " ", model, flags=re.I)
    name = re.sub(r"\b(?:CPU|Processor)\b|@| stepping \d+", " ", name, flags=re.I)
    name = re.sub(r"\bZen (\d)", r"Zen\1", name)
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
    return default_choice(bench)[0]


def default_choice(bench):
    """(the default kernel, why it is the default here), from --list-kernels."""
    m = re.search(r"^(\w+) \d+ runs default: (.+)$", kernel_listing(bench), re.M)
    if not m:
        raise Failure(f"{bench} names no default kernel")
    return m.group(1), m.group(2)


def kernel_text(kernel, default, reason, given):
    """The kernel as results headers name it: why it ran (the default here, and
    why; or chosen by --kernel or ZARN_KERNEL, beside the default)."""
    if not given:
        return f"{kernel} (this processor's default: {reason})" if reason else f"{kernel} (this processor's default)"
    return f"{kernel} (chosen by --kernel or ZARN_KERNEL; this processor's default: {default})"


def kernel_listing(bench):
    """zarn-bench-kernels --list-kernels: name, vector bits, runs here, default
    (its line ending in ": " and why)."""
    return tool_output([bench, "--list-kernels"])


def tool_output(cmd):
    """The standard output of one of the build's programs; a failure of it is ours."""
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True)
    except OSError as e:
        raise Failure(f"cannot run {cmd[0]}: {e.strerror} (build it: cmake --preset release && "
                      "cmake --build --preset release)")
    if proc.returncode != 0:
        raise Failure(f"{' '.join(cmd)} failed (status {proc.returncode}): {proc.stderr.strip()}")
    return proc.stdout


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


def quartiles(values):
    """(first quartile, median, third quartile) of per-round figures."""
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def ratio_text(values):
    """Per-round ratios as '1.31 x (IQR 1.22-1.40, 15 rounds)'."""
    q1, median, q3 = quartiles(values)
    return f"{median:.2f} x (IQR {q1:.2f}-{q3:.2f}, {count(len(values), 'round')})"


# How far a reference figure may move over a run before its results are flagged.
STEADY = 0.10


def steadiness_line(what, groups):
    """How far a reference figure moved over the run, each group of its rounds
    against its own median, and a warning past STEADY."""
    moves = [v / quartiles(g)[1] - 1 for g in groups for v in g]
    low, high = min(moves), max(moves)
    line = f"- steadiness: {what}, {count(len(moves), 'run')} against their medians: from {low:+.1%} to {high:+.1%}"
    if max(-low, high) > STEADY:
        line += f" (WARNING: beyond +-{STEADY:.0%}, the machine's speed moved during the run)"
    return line


def count_list(text):
    """An argparse type: comma-separated whole numbers >= 1, at least one."""
    values = []
    for part in text.split(","):
        if not part.isdigit() or int(part) < 1:
            raise argparse.ArgumentTypeError(f"{text!r} is not a comma-separated list of whole numbers >= 1")
        values.append(int(part))
    return values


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


def windows_file(synth, work, n, shape=None):
    """A file of n synthetic windows in work/, made by zarn-synth-windows unless
    it is there: of the built-in models' shape, or of shape = (L, C)."""
    name, window_bytes, extra = f"windows-{n}.f32", INPUT_BYTES, []
    if shape is not None:
        name, window_bytes, extra = f"windows-{n}-{shape[0]}x{shape[1]}.f32", shape[0] * shape[1] * 4, [
            "--shape", str(shape[0]), str(shape[1])]
    path = os.path.join(work, name)
    if not (os.path.exists(path) and os.path.getsize(path) == n * window_bytes):
        say(f"making {count(n, 'synthetic window')} ({n * window_bytes / 1e6:,.1f} MB): {path}")
        tool_output([synth, str(n), path, *extra])
    return path


if __name__ == "__main__":
    # The processor as the results name it, for the main job's line for people.
    print(cpu_model())
