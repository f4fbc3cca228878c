# The least-squares fits of the edge wheel detector computed by numpy: one input line per chain,
# "x0 y0 x1 y1 ...", one output line per chain with the circle's centre and radius and the conic's
# parameters a f b d e, all as repr of float64.
import sys

import numpy as np

for line in sys.stdin:
    v = np.array([float(t) for t in line.split()]).reshape(-1, 2)
    x, y = v[:, 0], v[:, 1]
    circle = np.linalg.lstsq(np.column_stack([2 * x, 2 * y, np.ones_like(x)]), x * x + y * y, rcond=None)[0]
    p, q, s = circle
    squared = p * p + q * q + s
    r = np.sqrt(squared) if squared > 0 else 0.0
    conic = np.linalg.lstsq(np.column_stack([x * x - y * y, np.ones_like(x), 2 * x * y, 2 * x, 2 * y]), -y * y,
                            rcond=None)[0]
    print(" ".join(repr(float(t)) for t in [p, q, r, *conic]))
