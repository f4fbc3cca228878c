# The old height meter's value column, its opening or closing and its running maximum, re-derived
# from the smoothed gradients of the frames: the mean gradient with the time weights
# w = (tLast - tStart) / (t - tStart), per row the mean over the zone of |gradient - mean|, then
# scipy's grey opening (or closing) along the column with size 2 wing + 1 and the nearest edge
# repeated, then the running maximum over the frames. The opening (or closing) is also applied to
# the column of a meter with wing 0, which is the column before it, in single precision: min and
# max filters do no arithmetic, so that result must equal the meter's column to the bit.
# Input: "frames width height wing close", then per frame a line "t", a line of the gradient
# (row-major), a line of the meter's column, a line of its running maximum and a line of the
# wing-0 meter's column.
# Output per frame: the largest |difference| of the column and of the running maximum, and the
# number of rows where the opened (or closed) wing-0 column differs from the meter's.
import sys

import numpy as np
from scipy import ndimage


def main():
    lines = sys.stdin.read().split("\n")
    frames, width, height, wing, close = (int(v) for v in lines[0].split())
    state = None
    t_start = t_last = 0.0
    running = None
    at = 1
    for _ in range(frames):
        t = float(lines[at])
        grad = np.array(lines[at + 1].split(), dtype=np.float64).reshape(height, width)
        column = np.array(lines[at + 2].split(), dtype=np.float64)
        maximum = np.array(lines[at + 3].split(), dtype=np.float64)
        unfiltered = np.array(lines[at + 4].split(), dtype=np.float32)
        at += 5
        if state is None:
            state = grad.copy()
            t_start = t_last = t
        else:
            past = t_last - t_start
            total = t - t_start
            w = 1.0 if total == 0 and past == 0 else past / total
            state = w * state + (1 - w) * grad
            t_last = t
        values = np.abs(grad - state).mean(axis=1).astype(np.float32)
        morph = ndimage.grey_closing if close else ndimage.grey_opening
        values = morph(values, size=2 * wing + 1, mode="nearest").astype(np.float64)
        running = values if running is None else np.maximum(running, values)
        # Both in single precision: "%.9g" gives a float32 back exactly, not as a float64.
        exact = morph(unfiltered, size=2 * wing + 1, mode="nearest")
        mismatches = np.count_nonzero(exact != column.astype(np.float32))
        print("%.3g %.3g %d" % (np.abs(values - column).max(), np.abs(running - maximum).max(), mismatches))


main()
