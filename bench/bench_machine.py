"""What the bench scripts share: facts about this machine for the results
headers, and the synthetic windows files they run on."""

import os
import platform
import subprocess

INPUT_BYTES = 336 * 7 * 4  # one window: 336 steps x 7 channels of f32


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
    return len(os.sched_getaffinity(0))


def windows_file(synth, work, n):
    """A file of n synthetic windows in work/, made by zarn-synth-windows unless it is there."""
    path = os.path.join(work, f"windows-{n}.f32")
    if not (os.path.exists(path) and os.path.getsize(path) == n * INPUT_BYTES):
        subprocess.run([synth, str(n), path], check=True)
    return path
