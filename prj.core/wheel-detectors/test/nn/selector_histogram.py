# The histogram index selection by numpy and scipy: per-pixel candidate counts (centres clamped
# into the image), the largest count within the wings (maximum_filter, mode "nearest"), a
# histogram of every pixel's count by its smoothed value, the walk from the top bin down to the
# threshold, and the indexes written in candidate order. Input: "W H xwing ywing sets", then per
# set "m n x0 y0 x1 y1 ...". Output: the first n indexes of each set.
import sys

try:
    import numpy as np
    from scipy.ndimage import maximum_filter
except ImportError:
    sys.exit(77)


def main():
    w, h, wx, wy, sets = (int(v) for v in sys.stdin.readline().split())
    for _ in range(sets):
        values = [int(v) for v in sys.stdin.readline().split()]
        m, n = values[0], values[1]
        xs = np.clip(np.array(values[2::2]), 0, w - 1)
        ys = np.clip(np.array(values[3::2]), 0, h - 1)
        counts = np.zeros((h, w), dtype=np.int64)
        np.add.at(counts, (ys, xs), 1)
        smoothed = maximum_filter(counts, size=(2 * wy + 1, 2 * wx + 1), mode="nearest")
        hist = np.bincount(smoothed.ravel(), weights=counts.ravel(), minlength=m + 1).astype(np.int64)
        threshold, extra, total = 0, 0, 0
        for t in range(m, -1, -1):
            total += hist[t]
            if total == n:
                threshold, extra = t, 0
                break
            if t > 0 and total + hist[t - 1] > n:
                threshold, extra = t, n - total
                break
        chosen, below = [], 0
        for i in range(m):
            v = smoothed[ys[i], xs[i]]
            if v >= threshold:
                chosen.append(i)
            elif v == threshold - 1 and below < extra:
                chosen.append(i)
                below += 1
        print(" ".join(str(v) for v in chosen[:n]))


main()
