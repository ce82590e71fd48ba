"""Model files, for the Python tools: one model of the family in the
safetensors layout.

Layout: an 8-byte little-endian header length N; N bytes of a JSON object
(padded with spaces to a multiple of 8) naming each tensor's dtype ("F32"),
shape and byte range [begin, end) in the data that follows, and the
configuration as strings in "__metadata__"; then the raw little-endian
float32 data, the tensors back to back in the order of their names, covering
it exactly.

Configuration keys: variant (DLinear, NLinear or Linear), seq_len (L),
pred_len (H), channels (C), individual ("true": one head per channel, or
"false": one shared by all), kernel_size (DLinear's moving-average length,
odd; 25 when absent). Other metadata keys are kept and ignored.

Tensors, in a linear layer's [out][in] layout: DLinear Linear_Seasonal.weight
[H, L], Linear_Seasonal.bias [H], Linear_Trend.weight, Linear_Trend.bias;
NLinear and Linear Linear.weight, Linear.bias; with per-channel heads the
same names with the channel inserted, Linear_Seasonal.{c}.weight and so on,
for c = 0 .. C-1.
"""

import json
import struct

import numpy as np

VARIANTS = ("DLinear", "NLinear", "Linear")
DEFAULT_KERNEL_SIZE = 25


def head_prefixes(variant):
    """The tensor-name prefix of each kind of head, in the program's order."""
    return ("Linear_Seasonal", "Linear_Trend") if variant == "DLinear" else ("Linear",)


def tensor_names(config):
    """Every tensor a model of this configuration holds, with its shape."""
    shapes = {}
    h, l = config["pred_len"], config["seq_len"]
    for prefix in head_prefixes(config["variant"]):
        heads = [f"{prefix}.{c}" for c in range(config["channels"])] if config["individual"] else [prefix]
        for head in heads:
            shapes[f"{head}.weight"] = (h, l)
            shapes[f"{head}.bias"] = (h,)
    return shapes


def metadata(config):
    meta = {
        "variant": config["variant"],
        "seq_len": str(config["seq_len"]),
        "pred_len": str(config["pred_len"]),
        "channels": str(config["channels"]),
        "individual": "true" if config["individual"] else "false",
    }
    if config["variant"] == "DLinear":
        meta["kernel_size"] = str(config.get("kernel_size", DEFAULT_KERNEL_SIZE))
    return meta


def encode(config, tensors, extra_metadata=None):
    """The bytes of a model file. tensors: name -> array of the shape that
    tensor_names gives; anything else is a ValueError."""
    expected = tensor_names(config)
    if set(tensors) != set(expected):
        missing = sorted(set(expected) - set(tensors))
        extra = sorted(set(tensors) - set(expected))
        raise ValueError(f"tensors do not match the configuration (missing {missing}, extra {extra})")
    header = {"__metadata__": {**(extra_metadata or {}), **metadata(config)}}
    blobs = []
    offset = 0
    for name in sorted(expected):
        array = np.ascontiguousarray(tensors[name], dtype="<f4")
        if array.shape != expected[name]:
            raise ValueError(f"{name}: shape {array.shape}, expected {expected[name]}")
        blob = array.tobytes()
        header[name] = {"dtype": "F32", "shape": list(array.shape), "data_offsets": [offset, offset + len(blob)]}
        blobs.append(blob)
        offset += len(blob)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    return struct.pack("<Q", len(text)) + text + b"".join(blobs)


def write(path, config, tensors, extra_metadata=None):
    data = encode(config, tensors, extra_metadata)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    """(config, tensors, metadata) of a model file this module wrote (the
    program's reader is the one that checks every field of any file)."""
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack_from("<Q", data, 0)
    header = json.loads(data[8 : 8 + n])
    meta = header.pop("__metadata__")
    config = {
        "variant": meta["variant"],
        "seq_len": int(meta["seq_len"]),
        "pred_len": int(meta["pred_len"]),
        "channels": int(meta["channels"]),
        "individual": meta["individual"] == "true",
        "kernel_size": int(meta.get("kernel_size", DEFAULT_KERNEL_SIZE)),
    }
    base = 8 + n
    tensors = {}
    for name, entry in header.items():
        begin, end = entry["data_offsets"]
        tensors[name] = np.frombuffer(data[base + begin : base + end], dtype="<f4").reshape(entry["shape"])
    return config, tensors, meta
