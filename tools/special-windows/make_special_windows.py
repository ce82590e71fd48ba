#!/usr/bin/env python3
"""Writes windows full of IEEE special values, the same bytes on every run.

usage: make_special_windows.py OUT

Each window is standardised noise with one kind of special value placed in
it: quiet and signalling NaNs with payloads, met in both operand orders (one
before the other within a channel's moving-average sums); infinities whose
sum is invalid (inf - inf in the seasonal part) or that stay alone; values
near FLT_MAX whose sums overflow; negative zeros; subnormals; specials on the
first and last step, which the edge padding repeats; and random bit
patterns, every NaN payload possible. Forecast bytes for these windows must
be the same under every kernel on every architecture.
"""
import random
import struct
import sys

STEPS, CHANNELS = 336, 7

QNAN_A, QNAN_B = 0x7FC00001, 0xFFC12345
SNAN_A, SNAN_B = 0x7F800002, 0xFF812345
POS_INF, NEG_INF = 0x7F800000, 0xFF800000
NEG_ZERO = 0x80000000
HUGE = 0x7F7FFFF0
SUBNORMAL = 0x00000005


def f32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def window(rng, kind):
    bits = [f32(rng.gauss(0.0, 1.0)) for _ in range(STEPS * CHANNELS)]

    def put(step, channel, value):
        bits[step * CHANNELS + channel] = value

    c = rng.randrange(CHANNELS)
    if kind == "quiet_then_signalling":
        put(3, c, QNAN_A)
        put(7, c, SNAN_A)
    elif kind == "signalling_then_quiet":
        put(3, c, SNAN_B)
        put(7, c, QNAN_B)
    elif kind == "two_quiet":
        put(100, c, QNAN_B)
        put(110, c, QNAN_A)
    elif kind == "two_signalling":
        put(200, c, SNAN_A)
        put(205, c, SNAN_B)
    elif kind == "lone_infinity":
        put(150, c, POS_INF)
    elif kind == "opposite_infinities":
        put(40, c, POS_INF)
        put(50, c, NEG_INF)
        put(300, (c + 1) % CHANNELS, NEG_INF)
    elif kind == "overflow":
        for t in range(60, 120):
            put(t, c, HUGE)
    elif kind == "negative_zeros":
        for t in range(STEPS):
            put(t, c, NEG_ZERO)
    elif kind == "subnormals":
        for t in range(STEPS):
            put(t, c, SUBNORMAL + t)
    elif kind == "edges":
        put(0, c, SNAN_A)
        put(STEPS - 1, (c + 3) % CHANNELS, QNAN_B)
        put(STEPS - 1, (c + 4) % CHANNELS, NEG_INF)
    elif kind == "random_bits":
        for _ in range(40):
            put(rng.randrange(STEPS), rng.randrange(CHANNELS), rng.getrandbits(32))
    return bits


KINDS = ["plain", "quiet_then_signalling", "signalling_then_quiet", "two_quiet", "two_signalling",
         "lone_infinity", "opposite_infinities", "overflow", "negative_zeros", "subnormals", "edges",
         "random_bits"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_special_windows.py OUT")
    rng = random.Random(20261218)
    with open(sys.argv[1], "wb") as out:
        # Three rounds, so that each kind lands at several places of a chunk.
        for _ in range(3):
            for kind in KINDS:
                out.write(struct.pack("<%dI" % (STEPS * CHANNELS), *window(rng, kind)))


if __name__ == "__main__":
    main()
