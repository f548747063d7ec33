"""Prints doubles and their Python repr, one per line: "<16 hex digits of the
bits> <repr>". The float layout tests compare our shortest digits with these.

Fixed seed, so every run prints the same cases.
"""
import random
import struct
import sys


def bits_of(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def cases():
    info = sys.float_info
    yield from [
        0.0, -0.0, 1.0, -1.0, 5.0, -3.0, 0.1, 0.2, 0.3, 0.25, 2 / 3, 123.456,
        info.min, -info.min, info.max, -info.max, 5e-324, -5e-324,
        from_bits(0x000FFFFFFFFFFFFF),  # largest denormal
        from_bits(0x0000000000000002), from_bits(0x0008000000000000),
        2.0**53, 2.0**53 + 2, 2.0**63, 2.0**64, 2.0**-1022, 2.0**-1074,
        1e15, 1e16, 1e-5, 1e-6, 1e-7, 1.5e-7, 1e21, 1e22, 1e23, 1e300,
        999999999999999.9, 9999999999999998.0, 1000000000000000.1,
        0.00001, 0.000012345, 0.0000099999, 9.999999999999999e-06,
        1.7976931348623157e308, 2.2250738585072014e-308,
    ]
    rng = random.Random(20240611)
    for _ in range(10000):  # any finite bit pattern
        while True:
            x = from_bits(rng.getrandbits(64))
            if x == x and abs(x) != float("inf"):
                break
        yield x
    for _ in range(6000):  # around the plain-decimal window
        yield rng.uniform(-10, 10) * 10.0 ** rng.randint(-9, 19)
    for _ in range(4000):  # few significant digits
        yield float(f"{rng.randint(1, 999999)}e{rng.randint(-12, 21)}") * rng.choice((1, -1))


def main():
    out = sys.stdout
    for x in cases():
        out.write(f"{bits_of(x):016x} {x!r}\n")


if __name__ == "__main__":
    main()
