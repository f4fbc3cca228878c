# Reference angles from numpy for the angle image tests: reads lines of hexadecimal float32 bit
# patterns from stdin ("acos x" or "atan2 y x") and prints, for each, the bit patterns of numpy's
# float32 result and of its float64 result rounded to float32.
import sys

import numpy as np

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    values = [np.array([int(p, 16)], dtype=np.uint32).view(np.float32) for p in parts[1:]]
    wide = [v.astype(np.float64) for v in values]
    with np.errstate(all="ignore"):
        if parts[0] == "acos":
            single, double = np.arccos(values[0]), np.arccos(wide[0])
        else:
            single, double = np.arctan2(values[0], values[1]), np.arctan2(wide[0], wide[1])
    print("%08x %08x" % (single.astype(np.float32).view(np.uint32)[0], double.astype(np.float32).view(np.uint32)[0]))
