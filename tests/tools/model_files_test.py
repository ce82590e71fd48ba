#!/usr/bin/python3
"""The two forecasters of model files agree: training's PyTorch modules
(tools/train/train.py) and the numpy forecaster that scores the shipped files
(tools/ett/numpy_forecast.py), on random weights written to a model file and
read back, for DLinear and NLinear at several horizons; and the numpy
forecaster's per-channel heads give each channel its own head. Skips (77)
without PyTorch (tools/install-deps --bench).
"""

import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "ett"))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
try:
    import torch  # noqa: F401
except ImportError:
    print("SKIP: PyTorch is absent (tools/install-deps --bench)", file=sys.stderr)
    sys.exit(77)
import model_file  # noqa: E402
import numpy_forecast  # noqa: E402
import train  # noqa: E402

np = numpy_forecast.np
L, C = 336, 7


def random_windows(rng, n=5):
    # A level per channel far from zero, so that forgetting NLinear's newest value shows.
    return (rng.standard_normal((n, L, C)) + rng.uniform(-5, 5, C)).astype(np.float32)


class ModelFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zarn-model-files-")
        self.addCleanup(self.tmp.cleanup)

    def test_training_and_numpy_forecasts_agree(self):
        rng = np.random.default_rng(7)
        for variant in ("DLinear", "NLinear"):
            for h in (1, 96, 720):
                with self.subTest(variant=variant, horizon=h):
                    hp = {"variant": variant, "pred_len": h}
                    model = train.MODELS[variant](h)
                    with torch.no_grad():
                        for p in model.parameters():  # beyond the default initialisation's scale
                            p.copy_(torch.from_numpy(rng.standard_normal(tuple(p.shape)).astype(np.float32) * 0.1))
                    path = os.path.join(self.tmp.name, train.model_file_name(hp, "ETTh1"))
                    train.export_model_file(model, path, hp, "ETTh1")
                    self.assertEqual(os.path.basename(path), f"{variant.lower()}-etth1-336-{h}.safetensors")

                    x = random_windows(rng)
                    with torch.no_grad():
                        expected = model(torch.from_numpy(x)).numpy()
                    read_back = train.model_from_file(path)
                    with torch.no_grad():
                        self.assertTrue(np.array_equal(read_back(torch.from_numpy(x)).numpy(), expected))
                    config, predict = numpy_forecast.model_forecaster(path)
                    self.assertEqual((config["variant"], config["pred_len"], config["individual"]), (variant, h, False))
                    got = predict(x)
                    self.assertEqual(got.shape, (len(x), h, C))
                    np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-5)

    def test_per_channel_heads_are_each_channels_own(self):
        rng = np.random.default_rng(11)
        x = random_windows(rng)
        h = 24
        for variant in ("DLinear", "NLinear", "Linear"):
            with self.subTest(variant=variant):
                shared = {"variant": variant, "seq_len": L, "pred_len": h, "channels": C, "individual": False}
                individual = dict(shared, individual=True)
                heads = [{name: rng.standard_normal(shape).astype(np.float32) * 0.1
                          for name, shape in model_file.tensor_names(shared).items()} for _ in range(C)]
                tensors = {}
                for c, head in enumerate(heads):
                    for name, t in head.items():
                        prefix, kind = name.rsplit(".", 1)
                        tensors[f"{prefix}.{c}.{kind}"] = t
                path = os.path.join(self.tmp.name, "individual.safetensors")
                model_file.write(path, individual, tensors)
                _, predict = numpy_forecast.model_forecaster(path)
                got = predict(x)
                for c, head in enumerate(heads):
                    one = numpy_forecast.forecast_model(x, dict(shared, kernel_size=25), head)
                    np.testing.assert_allclose(got[:, :, c], one[:, :, c], rtol=1e-5, atol=1e-5)


if __name__ == "__main__":
    unittest.main()
