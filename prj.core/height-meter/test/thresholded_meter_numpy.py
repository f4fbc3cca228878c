# Oracles of the thresholded meter, chosen by the first input line.
# "interframe cases": then per case a line "w h count" and lines of cur, each stored strip and the
# meter's structure line (row-major); prints per case the largest relative difference from the
# float64 mean over the zone of the largest squared difference to the strips.
# "recalc count": then per list a line "fraction m", a line of m triples "upper lower row" and a
# line with the meter's answer; re-derives the pass's top (float32 contrasts and midpoint, a stable
# sort, the quantile index kept at the last edge) and prints the number of lists that differ and
# the first of them.
import sys

import numpy as np


def interframe(head, lines):
    at = 0
    for _ in range(int(head[1])):
        w, h, count = (int(v) for v in lines[at].split())
        rows = [np.array(line.split(), dtype=np.float64) for line in lines[at + 1:at + count + 3]]
        at += count + 3
        cur = rows[0].reshape(h, w)
        acc = np.zeros_like(cur)
        for strip in rows[1:count + 1]:
            acc = np.maximum(acc, (cur - strip.reshape(h, w)) ** 2)
        expected = acc.mean(axis=0)
        meter = rows[count + 1]
        print("%.3g" % np.max(np.abs(meter - expected) / np.maximum(np.abs(expected), 1e-12)))


def recalc(head, lines):
    count = int(head[1])
    wrong = []
    f32 = np.float32
    for p in range(count):
        fraction_text, m_text = lines[3 * p].split()
        fraction, m = float(fraction_text), int(m_text)
        values = lines[3 * p + 1].split()
        edges = [(f32(values[3 * i]), f32(values[3 * i + 1]), int(values[3 * i + 2])) for i in range(m)]
        answer = int(lines[3 * p + 2])
        edges.sort(key=lambda e: f32(e[1] - e[0]))
        q = min(max(1, int(m * fraction + 0.5)), m - 1)
        c = f32(edges[q][1] - edges[q][0])
        t = f32(f32(edges[q // 2][0] + edges[q // 2][1]) * f32(0.5))
        out = 449
        for u, l, r in edges:
            if f32(l - u) >= c:
                out = min(out, r)
            elif u >= t:
                out = 0
                break
        if out != answer:
            wrong.append(p)
    print(len(wrong), wrong[0] if wrong else -1)


def main():
    lines = sys.stdin.read().split("\n")
    head = lines[0].split()
    (interframe if head[0] == "interframe" else recalc)(head, lines[1:])


main()
