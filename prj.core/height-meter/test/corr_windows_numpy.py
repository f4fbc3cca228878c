# The correlation meter's window dissimilarities, from the window pixels in float64:
# d = 1 - |C| / sqrt(SA SB) with SA, SB the sums of squared deviations from each window's mean
# and C the sum of the products of the deviations.
# Input: "width height window step count", a line of the background, a line of the frame (both
# row-major) and a line of the meter's window values. Output: for windows 1 .. count - 1, the
# largest |difference| between d and the meter's value.
import sys

import numpy as np


def main():
    lines = sys.stdin.read().split("\n")
    width, height, window, step, count = (int(v) for v in lines[0].split())
    background = np.array(lines[1].split(), dtype=np.float64).reshape(height, width)
    frame = np.array(lines[2].split(), dtype=np.float64).reshape(height, width)
    values = np.array(lines[3].split(), dtype=np.float64)
    worst = 0.0
    for i in range(1, count):
        a = background[i * step:i * step + window]
        b = frame[i * step:i * step + window]
        da = a - a.mean()
        db = b - b.mean()
        d = 1 - abs((da * db).sum()) / np.sqrt((da * da).sum() * (db * db).sum())
        worst = max(worst, abs(d - values[i]))
    print("%.3g" % worst)


main()
