# The old height meter's value column, its opening or closing and its running maximum, re-derived
# from the smoothed gradients of the frames: the mean gradient with the time weights
# w = (tLast - tStart) / (t - tStart), per row the mean over the zone of |gradient - mean|, then
# scipy's grey opening (or closing) along the column with size 2 wing + 1 and the nearest edge
# repeated, then the running maximum over the frames.
# Input: "frames width height wing close", then per frame a line "t", a line of the gradient
# (row-major), a line of the meter's column and a line of its running maximum.
# Output per frame: the largest |difference| of the column and of the running maximum.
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
        at += 4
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
        print("%.3g %.3g" % (np.abs(values - column).max(), np.abs(running - maximum).max()))


main()
