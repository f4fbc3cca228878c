# Reference radial correction map in numpy float32, for the radial correction test. Each input
# line: dst width, dst height, src width, src height, alpha, beta, gamma, f, src centre x, y,
# dst centre x, y, stable radius. Prints one line per destination pixel in row order: the source
# column and row, or "-1 -1" outside the source.
import sys

import numpy as np

for line in sys.stdin:
    p = line.split()
    if not p:
        continue
    w, h, sw, sh = map(int, p[:4])
    alpha, beta, gamma, f, sx0, sy0, dx0, dy0, radius = map(float, p[4:])
    with np.errstate(all="ignore"):
        f2 = f * f
        a = np.float32(alpha / f2) if f2 != 0 else np.float32(np.float64(alpha) / np.float64(f2))
        b = np.float32(np.float64(beta) / np.float64(f2 * f2))
        c = np.float32(np.float64(gamma) / np.float64(f2 * f2 * f2))
        one = np.float32(1)
        r2s = np.float32(radius * radius)
        r4s = r2s * r2s
        r6s = r4s * r2s
        norm = ((one + a * r2s) + b * r4s) + c * r6s
        dx = (np.arange(w, dtype=np.float64) - dx0).astype(np.float32)
        dy = (np.arange(h, dtype=np.float64) - dy0).astype(np.float32)
        DX, DY = np.meshgrid(dx, dy)
        r2 = DX * DX + DY * DY
        r4 = r2 * r2
        r6 = r4 * r2
        k = (((one + a * r2) + b * r4) + c * r6) / norm
        X = np.trunc(k * DX + np.float32(sx0))
        Y = np.trunc(k * DY + np.float32(sy0))
        inside = (X >= 0) & (X < sw) & (Y >= 0) & (Y < sh)
    out = []
    for i in range(h):
        for j in range(w):
            out.append("%d %d" % (int(X[i, j]), int(Y[i, j])) if inside[i, j] else "-1 -1")
    print("\n".join(out))
