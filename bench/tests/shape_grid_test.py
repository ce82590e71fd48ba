#!/usr/bin/python3
"""bench/shapes' grid: its configurations and windows a call, the tables'
n/a cells and cost-per-operation verdict, the plot's markers, a peer that
dies becoming a reason, and one short run end to end (with the peers where
tools/install-deps --bench put them).

    shape_grid_test.py BUILD_DIR
"""

import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools"))
import shape_grid  # noqa: E402
from bench_machine import cpu_model, machine_cores, processor_slug  # noqa: E402

BUILD = None  # set from the command line


def load_script(name, path):
    loader = importlib.machinery.SourceFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def have_matplotlib():
    return importlib.util.find_spec("matplotlib") is not None


def have_peers():
    return (importlib.util.find_spec("torch") is not None
            and os.path.isdir(os.path.join(BENCH, "node_modules", "onnxruntime-node")))


class Configurations(unittest.TestCase):
    def test_one_factor_at_a_time_around_the_common_shape(self):
        configs = shape_grid.grid()
        self.assertEqual(len(configs), 3 * 2 * 8 + 3)
        base = shape_grid.BASE
        for c in configs[:-3]:
            shape = (c["seq_len"], c["pred_len"], c["channels"])
            self.assertLessEqual(sum(a != b for a, b in zip(shape, base)), 1, c)
        seen = {(c["seq_len"], c["pred_len"], c["channels"]) for c in configs[:-3]}
        self.assertEqual({h for L, h, C in seen if L == 336 and C == 7}, {96, 192, 336, 720})
        self.assertEqual({L for L, h, C in seen if h == 96 and C == 7}, {96, 336, 720})
        self.assertEqual({C for L, h, C in seen if L == 336 and h == 96}, {7, 21, 321})
        self.assertEqual([(c["variant"], c["individual"], c["seq_len"], c["pred_len"], c["channels"], c["paper"])
                          for c in configs[-3:-1]],
                         [(v, False, 96, 720, 321, False) for v in ("NLinear", "Linear")])
        paper = configs[-1]
        self.assertTrue(paper["paper"])
        self.assertEqual((paper["variant"], paper["individual"], paper["seq_len"], paper["pred_len"],
                          paper["channels"]), ("DLinear", False, 96, 720, 321))
        self.assertEqual(len({shape_grid.name_of(c) for c in configs}), len(configs))
        self.assertEqual(shape_grid.grid(["NLinear"], ["per-channel"], paper=False)[0]["variant"], "NLinear")

    def test_windows_a_call_fit_the_bound_and_say_why_when_cut(self):
        cases = [((336, 96, 7), 4096, 4096, False), ((720, 96, 7), 4096, 4096, False),
                 ((336, 96, 321), 4096, 256, True), ((96, 720, 321), 4096, 256, True),
                 ((336, 96, 321), 64, 64, False)]
        for (L, H, C), batch, want, cut in cases:
            with self.subTest(shape=(L, H, C), batch=batch):
                n, note = shape_grid.call_windows({"seq_len": L, "pred_len": H, "channels": C}, batch)
                self.assertEqual(n, want)
                self.assertLessEqual(n * 4 * C * (L + H), shape_grid.CALL_BYTES)
                self.assertEqual(note is not None, cut)
                if cut:
                    self.assertIn(f"{n:,} hold", note)


def point(threads, windows, ours, peers):
    return {"threads": threads, "windows": windows, "ours": {"rounds": ours}, "of_limit": [0.5] * len(ours),
            "peers": peers}


def entry(variant, individual, L, H, C, mul, us_per_window, peers=None, note=None, paper=False):
    """A grid entry whose 1-thread batch point runs at us_per_window."""
    rate = 1e6 / us_per_window
    return {"name": shape_grid.name_of({"variant": variant, "individual": individual, "seq_len": L, "pred_len": H,
                                        "channels": C, "paper": paper}),
            "variant": variant, "individual": individual, "seq_len": L, "pred_len": H, "channels": C,
            "paper": paper, "mix": {"mul": mul, "add": mul, "div": 0.0}, "batch_note": note,
            "points": [point(1, 4096 if not note else 256, [rate, rate * 1.01, rate * 0.99],
                             peers or {"torch": {"rounds": [rate / 2] * 3}}),
                       point(1, 1, [rate / 2] * 3, {"torch": {"na": "stopped (status 137): out of memory"}})]}


def document(entries):
    return {"cpu": "test CPU", "cpus_used": 4, "kernel": "k", "date": "2026-01-01 00:00 UTC", "threads": [1],
            "batch": 4096, "peers": ["torch"], "grid": entries}


class Tables(unittest.TestCase):
    def test_cells_notes_and_the_cost_verdict(self):
        # 1 ps per operation everywhere but the per-channel row, 30 % dearer.
        doc = document([entry("DLinear", False, 336, 96, 7, 1e6, 2.0),
                        entry("Linear", False, 336, 96, 7, 5e5, 1.0),
                        entry("DLinear", True, 336, 96, 7, 1e6, 2.6),
                        entry("DLinear", False, 96, 720, 321, 2e6, 4.0, note="4,096 windows ... 256 hold 1 MB",
                              paper=True)])
        text = "\n".join(shape_grid.grid_lines(doc))
        self.assertIn("n/a (stopped (status 137): out of memory)", text)
        self.assertRegex(text, r"\| DLinear \| shared \| 96 \| 720 \| 321 \(paper\) \| 256† \|")
        self.assertIn("† fewer windows a call than 4,096: DLinear/shared/L96/H720/C321/paper: 4,096 windows", text)
        self.assertIn("missed by 1 of 4: DLinear/per-channel/L336/H96/C7 +30.0%", text)
        self.assertIn("from +0.0% to +30.0%", text)
        self.assertRegex(text, r"on one core: 0\.004 ms per window .* at 256 windows a call, 0\.008 ms at 1 window")
        doc["grid"].pop(2)
        self.assertIn("(target: every configuration within +-15%): holds.", "\n".join(shape_grid.grid_lines(doc)))

    def test_the_cost_pass_takes_each_round_against_its_own_median(self):
        # Round 2 runs everything at half speed; the per-channel row is 30 % dearer in both.
        entries = [entry("DLinear", False, 336, 96, 7, 1e6, 2.0), entry("Linear", False, 336, 96, 7, 5e5, 1.0),
                   entry("NLinear", False, 336, 96, 7, 5e5, 1.0), entry("DLinear", True, 336, 96, 7, 1e6, 2.6)]
        for e, us in zip(entries, (2.0, 1.0, 1.0, 2.6)):
            e["cost_rounds"] = [1e6 / us, 0.5e6 / us, 1e6 / us]
        rows, _ = shape_grid.cost_rows(document(entries))
        self.assertEqual([round(r["off"], 6) for r in rows], [0.0, 0.0, 0.0, 0.3])
        text = "\n".join(shape_grid.grid_lines(document(entries)))
        self.assertIn("3 rounds of every configuration in turn", text)
        self.assertIn("missed by 1 of 4: DLinear/per-channel/L336/H96/C7 +30.0%", text)

    def test_no_peer_measured_is_said(self):
        doc = document([entry("Linear", False, 336, 96, 7, 5e5, 1.0,
                              peers={"torch": {"na": "its forecasts differ from ours by 1.00e+00"}})])
        text = "\n".join(shape_grid.grid_lines(doc))
        self.assertIn("n/a (its forecasts differ from ours by 1.00e+00) | n/a (no peer measured) |", text)


@unittest.skipUnless(have_matplotlib(), "matplotlib is absent (bash tools/install-deps --bench)")
class Plot(unittest.TestCase):
    def test_log_log_with_shared_filled_and_per_channel_hollow(self):
        doc = document([entry("DLinear", False, 336, 96, 7, 1e6, 2.0), entry("DLinear", True, 336, 96, 21, 3e6, 6.0),
                        entry("DLinear", False, 336, 720, 7, 7e6, 14.0)])
        fig = shape_grid.figure(doc)
        axes = [ax for ax in fig.axes if ax.get_visible()]
        self.assertEqual(len(axes), 2)  # 1 thread: the batch and 1 window
        ax = axes[0]
        self.assertEqual((ax.get_xscale(), ax.get_yscale()), ("log", "log"))
        self.assertIn("L x H x C", ax.get_xlabel())
        filled = {}
        for coll in ax.collections:
            faces = coll.get_facecolors()  # none for hollow markers
            for i, (x, y) in enumerate(coll.get_offsets()):
                filled[(round(float(x)), round(float(y), 3))] = len(faces) > 0 and faces[i % len(faces)][3] > 0
        self.assertTrue(filled[(336 * 96 * 7, 2.0)])        # ours, shared
        self.assertFalse(filled[(336 * 96 * 21, 6.0)])      # ours, per-channel
        self.assertTrue(filled[(round(336 * 96 * 7 * shape_grid.DODGE["torch"]), 4.0)])  # PyTorch, half our rate
        labels = [t.get_text() for legend in fig.legends for t in legend.get_texts()]
        self.assertIn("PyTorch", labels)
        self.assertIn("per-channel heads", labels)
        # The slope-1 line passes through our common shape.
        (line,) = [l for l in ax.get_lines() if len(l.get_xdata()) == 2]
        x0, x1 = line.get_xdata()
        y0, y1 = line.get_ydata()
        self.assertAlmostEqual(y1 / y0, x1 / x0)
        self.assertAlmostEqual(y0 / x0, 2.0 / (336 * 96 * 7))


class DyingPeer(unittest.TestCase):
    def test_a_worker_that_stops_becomes_the_reason(self):
        shapes = load_script("bench_shapes", os.path.join(BENCH, "shapes"))
        compare = shapes.load_compare()
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "peer.log")
            slot = shapes.PeerSlot(compare, "torch", lambda err: compare.Peer(
                "PyTorch", ["/bin/sh", "-c", "read line; echo 'RuntimeError: not enough memory' >&2; exit 3"],
                stderr=err), log)
            self.assertIsNone(slot.run(lambda p: p.run("w.f32", 1, 1, 1)))
            self.assertEqual(slot.reason, "stopped (status 3): RuntimeError: not enough memory")
            self.assertIsNone(slot.run(lambda p: self.fail("a stopped peer runs again")))
            self.assertEqual(compare.LIVE_PEERS, [])


class EndToEnd(unittest.TestCase):
    def run_grid(self, out, peers):
        b = lambda *p: os.path.join(BUILD, *p)  # noqa: E731
        cmd = [sys.executable, os.path.join(BENCH, "shapes"), "--part", "grid",
               "--configs", "^Linear/shared/L96/H96/C7$", "--threads", "1", "--rounds", "2", "--min-seconds", "0.01",
               "--batch", "64", "--peers", peers,
               "--zarn-model", b("programs", "zarn-dlinear-model", "zarn-dlinear-model"),
               "--kernels", b("bench", "zarn-bench-kernels"),
               "--synth", b("tools", "synth-windows", "zarn-synth-windows"),
               "--work", os.path.join(out, "work"), "--out", out]
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, r"\[1/4, about .* left\] Linear/shared/L96/H96/C7, 1 thread, round 1/2")
        self.assertRegex(proc.stdout, r"\[4/4, about .* left\] cost per operation, round 2/2")
        folder = os.path.join(out, processor_slug(cpu_model(), machine_cores()))
        self.assertEqual(sorted(os.listdir(folder)), ["shapes.json", "shapes.md", "shapes.png"])
        with open(os.path.join(folder, "shapes.md")) as f:
            text = f.read()
        with open(os.path.join(folder, "shapes.json")) as f:
            doc = json.load(f)
        return text, doc

    @unittest.skipUnless(have_matplotlib(), "matplotlib is absent (bash tools/install-deps --bench)")
    def test_ours_alone(self):
        with tempfile.TemporaryDirectory() as out:
            text, doc = self.run_grid(out, "none")
        self.assertRegex(text, r"(?m)^\| Linear \| shared \| 96 \| 96 \| 7 \| 64 \| [\d,]+ \| [\d.]+ \| 0\.\d\d\d \(")
        self.assertRegex(text, r"(?m)^\| Linear \| shared \| 96 \| 96 \| 7 \| 1 \| [\d,]+ \|")
        # The op counts are the C++ formula's: H (L + 1) C additions, H L C products.
        (e,) = doc["grid"]
        self.assertEqual(e["mix"], {"mul": 96 * 96 * 7, "add": 96 * 97 * 7, "div": 0})
        self.assertIn("## Cost per operation", text)
        self.assertIn("2 rounds of every configuration in turn", text)
        self.assertEqual(len(e["cost_rounds"]), 2)
        for p in e["points"]:
            self.assertEqual(len(p["ours"]["rounds"]), 2)
            self.assertEqual(len(p["of_limit"]), 2)

    @unittest.skipUnless(have_peers() and have_matplotlib(), "peers absent (bash tools/install-deps --bench)")
    def test_with_peers(self):
        with tempfile.TemporaryDirectory() as out:
            text, doc = self.run_grid(out, "torch,ort_folded")
        self.assertRegex(text, r"(?m)^\| Linear \| shared \| 96 \| 96 \| 7 \| 64 \| [\d,]+ \| [\d.]+ \| "
                               r"[\d.]+ \(.*\) \| [\d,]+ \| [\d,]+ \| [\d.]+ x \(")
        (e,) = doc["grid"]
        self.assertEqual(sorted(e["differences"]), ["ort_folded", "torch"])
        self.assertLess(max(e["differences"].values()), 1e-3)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
