# The slit line shrunk as the image library documents it: every source pixel goes whole to the
# destination pixel containing its centre (a centre on a boundary to the later one), and each
# destination pixel is the mean of its sources rounded to nearest, halves up.
# Input lines: "width v0 v1 ... v(L-1)"; output lines: the shrunk line.
import sys

import numpy as np

for line in sys.stdin:
    numbers = [int(t) for t in line.split()]
    if not numbers:
        continue
    width, values = numbers[0], np.array(numbers[1:], dtype=np.int64)
    length = len(values)
    target = ((2 * np.arange(length) + 1) * width) // (2 * length)
    sums = np.bincount(target, weights=values, minlength=width).astype(np.int64)
    counts = np.bincount(target, minlength=width).astype(np.int64)
    print(" ".join(str(v) for v in (2 * sums + counts) // (2 * counts)))
