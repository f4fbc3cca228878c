# The new meter's edge search by brute force in float64: for each profile, every split i (rows
# 0..i above, i+1.. below) whose lower mean exceeds the upper one, scored by the two within-part
# sums of squared deviations; the best split against the meter's edge (0 when no split
# qualifies: the meter is driven as on a later frame of a pass).
# Input: a count, then per profile a line of values and a line with the meter's edge.
# Output: "decided disagreements", then "close:" and, for each profile whose best two splits lie
# within 1e-4 relative (decided by single-precision rounding, left out of the comparison),
# "profile:meter's edge:best split:runner-up split".
import sys

import numpy as np


def main():
    lines = sys.stdin.read().split("\n")
    count = int(lines[0])
    decided = 0
    wrong = []
    close = []
    for p in range(count):
        s = np.array(lines[1 + 2 * p].split(), dtype=np.float64)
        edge = int(lines[2 + 2 * p])
        # Every split at once: the sums of squared deviations of the prefixes and suffixes.
        n = len(s)
        i = np.arange(n - 1)
        upper_n = i + 1.0
        lower_n = n - 1.0 - i
        upper_mean = np.cumsum(s)[:-1] / upper_n
        lower_mean = np.cumsum(s[::-1])[::-1][1:] / lower_n
        upper_ssd = np.array([((s[:k + 1] - upper_mean[k]) ** 2).sum() for k in i])
        lower_ssd = np.array([((s[k + 1:] - lower_mean[k]) ** 2).sum() for k in i])
        keep = lower_mean > upper_mean
        scores = sorted(zip((upper_ssd + lower_ssd)[keep], i[keep]))
        if not scores:
            decided += 1
            if edge != 0:
                wrong.append(p)
            continue
        scores.sort()
        if len(scores) > 1 and scores[1][0] - scores[0][0] <= 1e-4 * max(abs(scores[0][0]), 1e-30):
            close.append("%d:%d:%d:%d" % (p, edge, scores[0][1], scores[1][1]))
            continue
        decided += 1
        if scores[0][1] != edge:
            wrong.append(p)
    print(decided, len(wrong))
    print(" ".join(["close:"] + close))


main()
