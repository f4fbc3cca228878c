"""Decides every window of a stump cascade from pixel sums over the level images a test wrote.

Usage: cascade-windows.py MODEL.json DIR SCALE...
DIR holds level-K.pgm (binary P5) for each listed scale K = 0, 1, ...; every window centre on the
full grid (rows and columns from half the window, step 1) is scored: each additive stage sums its
stumps (a rectangle's mean above the threshold answers values[0], else values[1]) in float32, and
the first stage sum of 0 or below ends the walk. Prints "k x y size score" per accepted window,
with the centre and size mapped back to the input image.
"""
import json
import math
import sys

import numpy as np


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][: width * height], dtype=np.uint8).reshape(height, width)


def main():
    model = json.load(open(sys.argv[1]))
    directory = sys.argv[2]
    scales = [float(s) for s in sys.argv[3:]]
    w, h = model["width"], model["height"]
    for k, s in enumerate(scales):
        img = read_pgm(f"{directory}/level-{k}.pgm").astype(np.int64)
        sums = np.zeros((img.shape[0] + 1, img.shape[1] + 1), dtype=np.int64)
        sums[1:, 1:] = img.cumsum(0).cumsum(1)
        hs, ws = img.shape
        for t in range(h // 2, hs - h // 2):
            for x in range(w // 2, ws - w // 2):
                score = np.float32(0)
                for stage in model["clList"]:
                    score = np.float32(0)
                    for stump in stage["clList"]:
                        r = stump["rect"]
                        c0, r0 = x + r["x"], t + r["y"]
                        c1, r1 = c0 + r["width"], r0 + r["height"]
                        total = sums[r1, c1] - sums[r0, c1] - sums[r1, c0] + sums[r0, c0]
                        first = total > r["width"] * r["height"] * stump["threshold"]
                        score = np.float32(score + np.float32(stump["values"][0 if first else 1]))
                    if not score > 0:
                        break
                if score > 0:
                    print(k, math.trunc((x + 0.5) * s + 0.5), math.trunc((t + 0.5) * s + 0.5),
                          math.trunc(w * s + 0.5), float(score))


main()
