#!/usr/bin/python3
"""Segment-line intersection re-derived with numpy, exact in 64-bit integers up to the division.

Reads one line "<in> <out>" on standard input: <in> holds int32 cases of eight coordinates (A, B,
L1, L2); <out> receives int32 triples (answer, x, y), x and y -7777 where the lines are parallel
(the output point is left alone). Prints "done".
"""
import sys

import numpy as np


def main():
    src, dst = sys.stdin.readline().split()
    c = np.fromfile(src, dtype=np.int32).reshape(-1, 8).astype(np.int64)
    ax, ay, bx, by, l1x, l1y, l2x, l2y = (c[:, k] for k in range(8))
    den = (ay - by) * (l2x - l1x) - (bx - ax) * (l1y - l2y)
    c1 = ax * (by - ay) - ay * (bx - ax)
    c2 = l1x * (l2y - l1y) - l1y * (l2x - l1x)
    parallel = den == 0
    safe = np.where(parallel, 1, den).astype(np.float64)
    X = ((bx - ax) * c2 - (l2x - l1x) * c1).astype(np.float64) / safe
    Y = (c1 * (l1y - l2y) - c2 * (ay - by)).astype(np.float64) / safe

    def rounded(v):
        return np.where(v < 0, -1, np.minimum(np.trunc(v + 0.5), 2147483647)).astype(np.int64)

    ok = ((X + 1e-9 >= np.minimum(ax, bx)) & (X <= np.maximum(ax, bx) + 1e-9) &
          (Y + 1e-9 >= np.minimum(ay, by)) & (Y <= np.maximum(ay, by) + 1e-9))
    out = np.stack([np.where(parallel, 0, ok.astype(np.int64)),
                    np.where(parallel, -7777, rounded(X)),
                    np.where(parallel, -7777, rounded(Y))], axis=1).astype(np.int32)
    out.tofile(dst)
    print("done")


if __name__ == "__main__":
    main()
