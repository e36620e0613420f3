#!/usr/bin/env python3
"""Checks the engine's float text against Python's shortest repr, laid out
positionally: format(Decimal(repr(x)).normalize(), 'f').

Usage: float_text_oracle.py HELPER [COUNT]
"""
import math
import random
import struct
import subprocess
import sys
from decimal import Decimal


def expected(x: float) -> str:
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return format(Decimal(repr(x)).normalize(), "f")


def samples(count: int) -> list[float]:
    rng = random.Random(20261214)
    out = [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, -5e-324, 2.2250738585072014e-308,
           1.7976931348623157e308, 1e23, 1e22, 9007199254740993.0, 0.1 + 0.2, 1 / 3, 123456.789]
    out += [10.0 ** e for e in range(-323, 309)]
    out += [2.0 ** e for e in range(-1074, 1024)]
    # Every exponent and sign, uniformly over bit patterns.
    while len(out) < count // 2:
        x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        out.append(x)
    # Numbers of everyday size: short decimals, integers, fractions.
    while len(out) < count:
        kind = rng.randrange(3)
        if kind == 0:
            out.append(float(f"{rng.randrange(10**rng.randrange(1, 10))}e{rng.randrange(-12, 22)}"))
        elif kind == 1:
            out.append(float(rng.randrange(-2**63, 2**63)))
        else:
            out.append(rng.random() * 10.0 ** rng.randrange(-8, 16))
    return out


def main() -> int:
    helper = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 400_000
    values = samples(count)
    feed = "".join(f"{struct.unpack('<Q', struct.pack('<d', x))[0]:016x}\n" for x in values)
    run = subprocess.run([helper], input=feed.encode(), capture_output=True, check=True)
    got = run.stdout.decode().split("\n")[:-1]
    if len(got) != len(values):
        print(f"helper wrote {len(got)} lines for {len(values)} values")
        return 1
    bad = [(x, g, expected(x)) for x, g in zip(values, got) if g != expected(x)]
    for x, g, e in bad[:10]:
        print(f"{x!r} ({struct.unpack('<Q', struct.pack('<d', x))[0]:016x}): got {g}, expected {e}")
    print(f"{len(values)} doubles, {len(bad)} mismatches")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
