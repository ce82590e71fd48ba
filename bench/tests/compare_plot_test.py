#!/usr/bin/python3
"""bench/compare's plot: one panel per batch size and one per thread count,
each with every program and the limit, titles and labels that read right, the
machine in the figure's title, and the legend clear of every panel. Drawn from
a small made-up compare.json, and from the record's through `--plot`.

    compare_plot_test.py      (exit 77 without matplotlib)
"""

import glob
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import matplotlib  # noqa: F401
except ImportError:
    print("matplotlib is absent (bash tools/install-deps --bench)")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
COMPARE = os.path.join(BENCH, "compare")


def load_compare():
    sys.path.insert(0, BENCH)  # as when it runs as a script
    loader = importlib.machinery.SourceFileLoader("compare", COMPARE)
    spec = importlib.util.spec_from_loader("compare", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


compare = load_compare()

SIZES, THREADS = [1, 64, 4096], [1, 2]
META = {
    "cpu": "Example(R) Processor @ 1.00GHz", "cores": 2, "kernel": "avx2", "date": "2026-01-02 03:04 UTC",
    "data": "ETTh1", "rounds": 3, "limit_per_core": 30000.0,
    "results": [{"windows": n, "threads": t, "ours": 1000.0 * n ** 0.5 * t,
                 "peers": {"torch": 500.0 * t, "ort": 400.0 * t, "ort_folded": 2000.0 * t}}
                for t in THREADS for n in SIZES],
}


class Figure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fig = compare.figure(META)
        cls.fig.canvas.draw()
        cls.axes = [ax for ax in cls.fig.get_axes()]

    def test_one_panel_per_batch_size_and_per_thread_count(self):
        titles = [ax.get_title() for ax in self.axes]
        self.assertEqual(titles, ["1 window per batch", "64 windows per batch", "4,096 windows per batch",
                                  "1 thread", "2 threads"])
        self.assertEqual([ax.get_xlabel() for ax in self.axes], ["threads"] * 3 + ["windows per batch"] * 2)

    def test_every_panel_shows_every_program_and_the_limit(self):
        programs = len(compare.STYLES)
        for ax in self.axes:
            with self.subTest(panel=ax.get_title()):
                lines = ax.get_lines()
                self.assertEqual(len(lines), programs + 1)
                # The points of each program: as many as the panel's x values.
                points = len(THREADS) if ax.get_xlabel() == "threads" else len(SIZES)
                self.assertEqual([len(line.get_xdata()) for line in lines[:programs]], [points] * programs)

    def test_panels_plot_the_right_figures(self):
        ours = {(r["windows"], r["threads"]): r["ours"] for r in META["results"]}
        by_threads, by_size = self.axes[:3], self.axes[3:]
        for ax, n in zip(by_threads, SIZES):
            self.assertEqual(list(ax.get_lines()[0].get_ydata()), [ours[(n, t)] for t in THREADS])
            self.assertEqual(list(ax.get_lines()[-1].get_ydata()), [META["limit_per_core"] * t for t in THREADS])
        for ax, t in zip(by_size, THREADS):
            self.assertEqual(list(ax.get_lines()[0].get_ydata()), [ours[(n, t)] for n in SIZES])
            self.assertEqual(set(ax.get_lines()[-1].get_ydata()), {META["limit_per_core"] * t})

    def test_title_names_the_machine(self):
        texts = " ".join(t.get_text() for sub in self.fig.subfigs for t in sub.texts)
        for fact in (META["cpu"], "2 cores", "kernel avx2", META["date"], "ETTh1"):
            self.assertIn(fact, texts)

    def test_legend_is_clear_of_every_panel(self):
        legends = [leg for sub in self.fig.subfigs for leg in sub.legends]
        self.assertEqual(len(legends), 1)
        renderer = self.fig.canvas.get_renderer()
        box = legends[0].get_window_extent(renderer)
        self.assertEqual(len(legends[0].get_texts()), len(compare.STYLES) + 1)
        for ax in self.axes:
            with self.subTest(panel=ax.get_title()):
                self.assertFalse(box.overlaps(ax.get_tightbbox(renderer)))


class Replot(unittest.TestCase):
    def test_plot_option_draws_the_png_beside_the_json(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "compare.json")
            with open(path, "w") as f:
                json.dump(META, f)
            subprocess.run([sys.executable, COMPARE, "--plot", path], check=True, capture_output=True)
            with open(os.path.join(tmp, "compare.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_the_records_json_files_can_be_drawn(self):
        records = glob.glob(os.path.join(BENCH, "results", "*", "compare*.json"))
        self.assertTrue(records)
        for path in records:
            with self.subTest(path=path):
                with open(path) as f:
                    meta = json.load(f)
                fig = compare.figure(meta)
                panels = len({r["windows"] for r in meta["results"]}) + len({r["threads"] for r in meta["results"]})
                self.assertEqual(len(fig.get_axes()), panels)


if __name__ == "__main__":
    unittest.main()
