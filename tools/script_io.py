"""How the Python tools and bench scripts end and write their files.

- A run that measured what it set out to ends with status 0 when the targets
  it checks hold (or it checks none), and with TARGET_MISSED (3), after a
  closing line naming each missed target, when one does not: a result, not
  an error. A bad file or value ends the run with one line, "error: ...", and
  status 1; misuse of the command line is argparse's usage text and status 2;
  Ctrl-C is one line and status 130 (SIGTERM: 143). Never a traceback.
- Every output is claimed before the work starts: its temporary file (a
  ".partial-PID" name beside it) is created then, so an unwritable output
  fails at once, and it is renamed into place only when complete, so a
  failure or an interrupt never leaves a half-written file under the final
  name and never loses a finished one. Temporaries are removed on any end
  but success.
"""

import argparse
import os
import signal
import sys


# The status of a run that measured everything and found a target missed.
TARGET_MISSED = 3


def closing_status(name, missed):
    """Prints the closing line of a run that checks targets and returns its
    status: 0 when `missed` (one text per missed target) is empty, else
    TARGET_MISSED."""
    if not missed:
        print(f"{name}: measured; every target holds", flush=True)
        return 0
    print(f"{name}: measured; {len(missed)} target{'s' if len(missed) > 1 else ''} missed (status "
          f"{TARGET_MISSED}): " + "; ".join(missed), flush=True)
    return TARGET_MISSED


class Failure(ValueError):
    """A reason to stop, in one line: status 1. A ValueError, so that callers
    that took bad values as ValueError keep doing so."""


_claimed = []  # every Output not yet published, for the clean-up


class _Terminated(BaseException):
    """SIGTERM, turned into an exception so that the clean-up runs."""


def _terminate(signum, frame):
    raise _Terminated()


def run(name, main):
    """Runs main() (which returns a status or None) under the rules above."""
    status = 1
    signal.signal(signal.SIGTERM, _terminate)
    try:
        status = main() or 0
    except Failure as e:
        # One line, whatever a failed child printed.
        print(f"error: {name}: " + " | ".join(str(e).strip().splitlines()), file=sys.stderr)
    except KeyboardInterrupt:
        print(f"{name}: interrupted", file=sys.stderr)
        status = 130
    except _Terminated:
        print(f"{name}: terminated", file=sys.stderr)
        status = 143
    except BrokenPipeError:
        status = 1
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"error: {name}: {where}{e.strerror or e}", file=sys.stderr)
    finally:
        for out in list(_claimed):
            out.discard()
    sys.exit(status)


def same_file(a, b):
    if os.path.exists(a) and os.path.exists(b):
        return os.path.samefile(a, b)
    return os.path.realpath(a) == os.path.realpath(b)


class Output:
    """One output file, claimed now and published when complete."""

    def __init__(self, path, inputs=(), binary=False):
        for other in inputs:
            if other is not None and same_file(path, other):
                raise Failure(f"{path} is both an input and an output")
        for other in _claimed:
            if same_file(path, other.path):
                raise Failure(f"{path} is named for two outputs")
        if os.path.isdir(path):
            raise Failure(f"{path} is a directory")
        self.path = path
        self.partial = f"{path}.partial-{os.getpid()}"
        try:
            self.file = open(self.partial, "wb" if binary else "w")
        except OSError as e:
            raise Failure(f"{path}: cannot be written ({e.strerror})")
        _claimed.append(self)

    def write(self, data):
        self.file.write(data)

    def publish(self):
        self.file.close()
        os.replace(self.partial, self.path)
        _claimed.remove(self)

    def discard(self):
        self.file.close()
        try:
            os.unlink(self.partial)
        except OSError:
            pass
        if self in _claimed:
            _claimed.remove(self)


def at_least(low):
    """An argparse type: a whole number no smaller than low."""

    def parse(text):
        try:
            value = int(text, 10)
        except ValueError:
            value = None
        if value is None or value < low:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number >= {low}")
        return value

    return parse


def above(low):
    """An argparse type: a finite number greater than low."""

    def parse(text):
        try:
            value = float(text)
        except ValueError:
            value = None
        if value is None or not low < value < float("inf"):
            raise argparse.ArgumentTypeError(f"{text!r} is not a number > {low:g}")
        return value

    return parse


def need_file(path, what="file"):
    """Fails unless path is a regular file that exists."""
    if not os.path.isfile(path):
        raise Failure(f"{what} {path} " + ("is not a regular file" if os.path.exists(path) else "does not exist"))
    return path


def need_program(path, hint):
    """Fails unless path is a program this user may run; hint says how to build it."""
    if not os.path.exists(path):
        raise Failure(f"{path} is not built ({hint})")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise Failure(f"{path} is not an executable program")
    return path


def need_module(name, hint):
    """Fails unless the Python module can be imported; hint says how to install it."""
    import importlib.util
    if importlib.util.find_spec(name) is None:
        raise Failure(f"the Python module {name} is absent ({hint})")


def require(module, name, hint="bash tools/install-deps"):
    """Imports a module a tool cannot start without, else ends the tool with one line."""
    import importlib
    try:
        return importlib.import_module(module)
    except ImportError:
        print(f"error: {name}: the Python module {module} is absent ({hint})", file=sys.stderr)
        sys.exit(1)
