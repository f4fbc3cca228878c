# Reference eigen decompositions from numpy for the structure tensor tests: reads lines
# "a b d" (a symmetric matrix [[a, b], [b, d]] as decimal floats) from stdin and prints, for each,
# the larger and the smaller eigenvalue and the unit eigenvector of each, turned so that x >= 0
# (y > 0 where x is 0), all computed in double precision.
import sys

import numpy as np

for line in sys.stdin:
    parts = line.split()
    if len(parts) != 3:
        continue
    a, b, d = (float(p) for p in parts)
    values, vectors = np.linalg.eigh(np.array([[a, b], [b, d]], dtype=np.float64))
    out = []
    for k in (1, 0):
        v = vectors[:, k]
        if v[0] < 0 or (v[0] == 0 and v[1] < 0):
            v = -v
        out += [values[k], v[0], v[1]]
    print(" ".join("%.17g" % x for x in out))
