# Re-derives shift tables (kind 1) and the thinning of small offsets (kind 2) from the cases the
# test wrote (one binary file on standard input) and prints one line per case that disagrees, then
# "checked N". Shift tables: products in float32, their sums in float64 in column order (cumsum adds
# sequentially), buffers updated in float32. The thinning is a plain Python loop.
import sys

import numpy as np

from case_reader import CaseReader

reader = CaseReader()
take, i32, f64 = reader.take, reader.i32, reader.f64


def shift_table(img, xmap, L, M, prob, depth, p0, B, sigma, beta, gamma):
    H, W = img.shape
    active = np.full(B, np.float32(prob) * np.float32(depth), dtype=np.float32)
    approx = np.full(B, np.float32(prob), dtype=np.float32)
    total = np.full(B, np.float32(depth), dtype=np.float32)
    mn = np.full(B, np.float32(W), dtype=np.float32)
    mx = np.full(B, np.float32(-1.0), dtype=np.float32)
    shifts = []
    lo = hi = p0
    p = p0
    pred = 0.0

    def fits(q):
        return q - L >= 0 and q + M + W <= B

    inside = fits(p)
    r = 0
    while inside and r < H:
        row = img[r]
        best, best_s = -1.7976931348623157e308, 0
        for s in range(-L, L + 1):
            window = np.sqrt(approx[p + s:p + s + W])
            prods = (row * window).astype(np.float64)
            total_sum = float(np.cumsum(prods)[-1]) if W > 0 else 0.0
            z = (s - pred) / sigma
            score = total_sum - z * z * 0.5
            if score > best:
                best, best_s = score, s
        s = best_s
        p += s
        shifts.append(s)
        pred = beta * s + gamma * pred
        lo, hi = min(lo, p), max(hi, p)
        inside = fits(p)
        if inside:
            c = slice(p, p + W)
            active[c] = active[c] + row
            total[c] = total[c] + np.float32(1.0)
            approx[c] = active[c] / total[c]
            strong = row.astype(np.float64) > 0.02
            xs = xmap[:W].astype(np.float32)
            mn[c] = np.minimum(mn[c], np.where(strong, xs, np.float32(xmap[W - 1])))
            mx[c] = np.maximum(mx[c], np.where(strong, xs, np.float32(xmap[0])))
        r += 1
    return shifts, lo, hi, not inside, active, total, mn, mx


def reduce_replay(img, maxoff, minh, scale, maxh):
    H, W = img.shape
    left, right = [], []
    for y in range(H):
        nz = [c for c in range(W) if img[y, c] > 0]
        left.append(nz[0] if nz else W)
        right.append(nz[-1] if nz else -1)
    kept = []

    def keep(a, b):
        n = b - a + 1
        step = 1 if n < minh else max(n // maxh, scale)
        kept.extend(range(a, b + 1, step))

    start, acc = 0, 0
    for y in range(1, H):
        num = (left[y] - left[y - 1]) + (right[y] - right[y - 1])
        d = int(num / 2)  # truncation toward zero, as in C
        if abs(acc + d) > maxoff:
            keep(start, y - 1)
            start = y
        else:
            acc += d
        if y == H - 1:
            keep(start, H - 1)
    return kept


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
