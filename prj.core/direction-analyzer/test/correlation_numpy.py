# Oracle of the edge direction analyzer's displacement histogram: for every row and channel of two
# 4-channel 8-bit edge images, every pair of a current and a previous marked column (columns 1 ..
# width - 2 only) whose difference d = current - previous lies in low .. high counts once in bin
# d - low. Input: "case width height low high" lines, each followed by two lines of row-major
# channel-interleaved values (current, previous). Output: one line of bin counts per case.
import sys

import numpy as np

lines = sys.stdin.read().split("\n")
i = 0
while i < len(lines) and lines[i].strip():
    _, width, height, low, high = lines[i].split()
    width, height, low, high = int(width), int(height), int(low), int(high)
    shape = (height, width, 4)
    cur = np.array(lines[i + 1].split(), dtype=np.int64).reshape(shape)
    prev = np.array(lines[i + 2].split(), dtype=np.int64).reshape(shape)
    i += 3
    hist = np.zeros(high - low + 1, dtype=np.int64)
    inner = np.arange(width)[1:-1]
    for y in range(height):
        for c in range(4):
            p = inner[cur[y, 1:-1, c] != 0]
            q = inner[prev[y, 1:-1, c] != 0]
            d = (p[:, None] - q[None, :]).ravel()
            d = d[(d >= low) & (d <= high)]
            np.add.at(hist, d - low, 1)
    print(" ".join(str(int(v)) for v in hist))
