# Re-derives the pieces of components from their points and the column offsets the test read from
# the same shift table: aligned points, their row histogram, the segments and the division. Prints
# one line per case that disagrees, then "checked N".
import numpy as np

from case_reader import CaseReader

reader = CaseReader()


def points(n):
    flat = reader.take(np.int32, 2 * n).reshape(n, 2)
    return [(int(x), int(y)) for x, y in flat]


def pieces_of(pts, offsets, width):
    aligned = [(x, y + offsets[x]) for x, y in pts]
    ys = [y for _, y in aligned]
    top, height = min(ys), max(ys) - min(ys) + 1
    h = [0.0] * height
    for y in ys:
        h[y - top] += 1.0
    h = [v / width for v in h] + [-0.95]
    segments, start, inside = [], 0, False
    for j, v in enumerate(h):
        if v >= 0.2:
            inside = True
        elif v < 0.05 and inside:
            segments.append(list(range(start, j)))
            start, inside = j + 1, False
    if len(segments) < 2:
        segments = [list(range(height))]
    table = [-1] * height
    for g, rows in enumerate(segments):
        for j in rows:
            table[j] = g
    out = [[] for _ in segments]
    for x, y in aligned:
        g = table[y - top]
        if g >= 0:
            out[g].append((x, y - offsets[x]))
    return out


cases = 0
while reader.more():
    width = reader.i32()
    pts = points(reader.i32())
    offsets = [int(v) for v in reader.take(np.int32, width)]
    got = [points(reader.i32()) for _ in range(reader.i32())]
    want = pieces_of(pts, offsets, width)
    if got != want:
        print("case %d: %d pieces, want %d" % (cases, len(got), len(want)))
    cases += 1
print("checked %d" % cases)
