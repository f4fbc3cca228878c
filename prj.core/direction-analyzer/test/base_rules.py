# Oracle of the direction analyzers' series rules. Input lines "S M D speeds..."; output lines
# "instability interrupted" with the instability printed exactly.
import math
import sys

import numpy as np


def instability(s):
    if len(s) <= 1:
        return 0.0
    moving = changes = 0
    for i in range(1, len(s)):
        if s[i] == 0:
            continue
        moving += 1
        if np.float32(s[i]) * np.float32(s[i - 1]) < 0:
            changes += 1
    return changes / (moving + 1)


def interrupted(s, still, move, diff):
    n = len(s)
    if n == 0:
        return still <= 0
    z = 0
    for v in reversed(s):
        if v != 0:  # NaN is not 0 and stops the count
            break
        z += 1
    if z < still:
        return False
    if z == n:
        return True
    window = s[: n - z][-min(max(move, 1), n - z):]
    total = 0.0
    for v in window:
        total += v
    avg = total / len(window)
    return not math.isnan(avg) and abs(avg) >= diff


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    still, move, diff = int(parts[0]), int(parts[1]), float(parts[2])
    series = [float(np.float32(v)) for v in parts[3:]]
    print(repr(instability(series)), 1 if interrupted(series, still, move, diff) else 0)
