# Oracle of the facade's averaged pass image: the 8-bit margin regions of a pass as 0 .. 1 floats,
# transposed so that the lane runs along the rows, placed by the old analyzer's offsets (the
# accumulation of average_numpy.py), transposed back; and its saved form, the pixel-area
# reduction by the scale as 8 bits (x 255, rounded, saturated). Input: one line "frames n width
# height avg avg-width avg-height saved saved-width saved-height scale" naming raw files, then the
# n offsets. Output: "same-shape" (or "other-shape"), the largest difference of the average and
# of the saved image.
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from average_numpy import accumulate  # noqa: E402


def area_weights(src, dst):
    """dst x src: the share of each source element in each reduced element (pixel-area mean)."""
    step = src / dst
    weights = np.zeros((dst, src))
    for j in range(dst):
        lo, hi = j * step, (j + 1) * step
        for i in range(int(np.floor(lo)), min(src, int(np.ceil(hi)))):
            weights[j, i] = max(0.0, min(hi, i + 1) - max(lo, i)) / step
    return weights


def main():
    lines = sys.stdin.read().split("\n")
    head = lines[0].split()
    frames_path, n, width, height = head[0], int(head[1]), int(head[2]), int(head[3])
    avg_path, aw, ah = head[4], int(head[5]), int(head[6])
    saved_path, sw, sh = head[7], int(head[8]), int(head[9])
    offsets = [float(v) for v in lines[1].split()]
    raw = np.fromfile(frames_path, dtype=np.uint8).reshape(n, height, width)
    images = [(raw[k].astype(np.float32) * np.float32(1.0 / 255.0)).T.copy() for k in range(n)]
    _, _, avg = accumulate(images, offsets)
    expected = avg.T
    ours = np.fromfile(avg_path, dtype=np.float32).reshape(ah, aw)
    saved = np.fromfile(saved_path, dtype=np.uint8).reshape(sh, sw).astype(np.float64)
    if expected.shape != ours.shape:
        print("other-shape -1 -1")
        return
    reduced = area_weights(ah, sh) @ expected.astype(np.float64) @ area_weights(aw, sw).T
    eight = np.clip(np.floor(reduced * 255.0 + 0.5), 0, 255)
    print("same-shape %.3g %.3g" % (float(np.max(np.abs(ours - expected))), float(np.max(np.abs(saved - eight)))))


main()
