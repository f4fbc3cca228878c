# Re-derives shift tables (kind 1) and the thinning of small offsets (kind 2) from the cases the
# test wrote (one binary file on standard input) and prints one line per case that disagrees, then
# "checked N".
import sys

import numpy as np

from case_reader import CaseReader
from wi_oracles import reduce_replay, shift_table

reader = CaseReader()
take, i32, f64 = reader.take, reader.i32, reader.f64


def close(a, b):
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    return bool(np.all(np.abs(a - b) <= 1e-6 * np.maximum(np.abs(a), np.abs(b)) + 1e-30))


cases = 0
while reader.more():
    kind = i32()
    problems = []
    if kind == 1:
        H, W, L, M, p0, B = (i32() for _ in range(6))
        prob, depth, sigma, beta, gamma = (f64() for _ in range(5))
        xmap = take(np.int32, W)
        img = take(np.float32, H * W).reshape(H, W)
        n = i32()
        shifts = list(take(np.int32, n))
        lo, hi, over = i32(), i32(), i32()
        bufs = [take(np.float32, B) for _ in range(4)]
        want = shift_table(img, xmap, L, M, prob, depth, p0, B, sigma, beta, gamma)
        if [int(s) for s in shifts] != want[0]:
            problems.append("shifts %s != %s" % (list(map(int, shifts))[:12], want[0][:12]))
        if (lo, hi) != (want[1], want[2]):
            problems.append("range (%d, %d) != (%d, %d)" % (lo, hi, want[1], want[2]))
        if bool(over) != want[3]:
            problems.append("overflow %d" % over)
        for name, got, exp in zip(("active", "total", "min", "max"), bufs, want[4:]):
            if not close(got, exp):
                problems.append(name)
    elif kind == 2:
        H, W, maxoff, minh, scale, maxh = (i32() for _ in range(6))
        img = take(np.float32, H * W).reshape(H, W)
        tomap = take(np.int32, H)
        n = i32()
        ymap = list(take(np.int32, n))
        out = take(np.float32, n * W).reshape(n, W)
        kept = reduce_replay(img, maxoff, minh, scale, maxh)
        if [int(v) for v in ymap] != [int(tomap[k]) for k in kept]:
            problems.append("map")
        elif not np.array_equal(out, img[kept] if kept else np.zeros((0, W), np.float32)):
            problems.append("rows")
    else:
        print("unknown case kind %d" % kind)
        sys.exit(1)
    if problems:
        print("case %d (kind %d): %s" % (cases, kind, ", ".join(problems)))
    cases += 1
print("checked %d" % cases)
