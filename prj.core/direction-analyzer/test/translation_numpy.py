# Oracle of the old direction analyzer's per-frame speed histogram, re-derived from the smoothed
# frames with numpy in single precision where the analyzer works in it. Input: "seq width height n"
# then n lines of row-major frame values. Output: one line of histogram values per frame pair.
# Defaults: speed-round-step 0.5, bins -40 .. 40, dx-threshold 0.005, dt-hist-upscale 100.
import sys

import numpy as np

STEP, LOW, HIGH, DX_THRESHOLD, UPSCALE = 0.5, -40, 40, 0.005, 100


def histogram(prev, cur):
    dt = (cur - prev).astype(np.float32)
    g = UPSCALE
    product = np.float32(g) * dt[:, 1:-1]
    counts = np.zeros(2 * g + 1)
    np.add.at(counts, (g + np.trunc(product).astype(np.int64)).ravel(), 1)
    m = int(np.argmax(counts))
    shift = np.float32(m - g) / np.float32(g)
    dt = (dt - shift).astype(np.float32)
    s = (prev + cur).astype(np.float32)
    dx = s.copy()
    dx[:, :-1] = (s[:, 1:] - s[:, :-1]) * np.float32(0.5)
    with np.errstate(divide="ignore", invalid="ignore"):
        q = (dt / dx).astype(np.float32) * np.float32(-1.0 / STEP)
    finite = np.isfinite(q) & (np.abs(q.astype(np.float64)) + 0.5 < 2.0**31)
    mag = np.trunc(np.abs(np.where(finite, q, 0).astype(np.float64)) + 0.5)
    v = np.where(q > 0, mag, -mag)
    v = np.where(finite, v, -(2**31)).astype(np.int64)
    hist = np.zeros(HIGH - LOW + 1)
    vv, dd, xx = v[:, :-1], dt[:, :-1], dx[:, :-1]
    keep = (vv >= LOW) & (vv <= HIGH) & (np.abs(xx.astype(np.float64)) >= DX_THRESHOLD)
    np.add.at(hist, vv[keep] - LOW, np.abs(dd[keep].astype(np.float64)))
    n = len(hist)
    for b in range(n // 2):
        m = min(hist[b], hist[n - 1 - b])
        hist[b] -= m
        hist[n - 1 - b] -= m
    return hist


lines = sys.stdin.read().split("\n")
i = 0
while i < len(lines):
    if not lines[i].startswith("seq"):
        i += 1
        continue
    _, w, h, n = lines[i].split()
    w, h, n = int(w), int(h), int(n)
    frames = [np.array(lines[i + 1 + k].split(), dtype=np.float32).reshape(h, w) for k in range(n)]
    for k in range(1, n):
        print(" ".join(repr(float(x)) for x in histogram(frames[k - 1], frames[k])))
    i += 1 + n
