#!/usr/bin/env python3
"""An independent transcription of the term hashing of the deterministic
embedder, in Python's big integers: 64-bit FNV-1a of the term's bytes seeds
a 128-bit PCG state (high half the hash, low half 0); each draw advances the
state with PCG's 128-bit default multiplier and increment, then outputs
from the new state with the DXSM step.

Usage: pcg_dxsm.py TERM COUNT   prints the FNV hash, then COUNT draws, one a line.
"""
import sys

MULTIPLIER = 0x2360ED051FC65DA44385DF649FCCF645
INCREMENT = 0x5851F42D4C957F2D14057B7EF767814F
DXSM = 0xDA942042E4DD58B5
M64 = 2**64 - 1


def fnv1a64(data):
    h = 14695981039346656037
    for byte in data:
        h ^= byte
        h = (h * 1099511628211) & M64
    return h


def draws(seed, count):
    state = seed << 64
    for _ in range(count):
        state = (state * MULTIPLIER + INCREMENT) % 2**128
        hi, lo = state >> 64, (state & M64) | 1
        hi ^= hi >> 32
        hi = (hi * DXSM) & M64
        hi ^= hi >> 48
        yield (hi * lo) & M64


def main():
    term, count = sys.argv[1].encode(), int(sys.argv[2])
    seed = fnv1a64(term)
    print(seed)
    for d in draws(seed, count):
        print(d)


if __name__ == "__main__":
    main()
