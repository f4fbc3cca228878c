# Re-derives the XY filter's band from the Hough line the test found (one binary file, read from
# standard input): the three drawn rows per column where all of them fit, and the candidates kept
# between the band's edges in frame coordinates (float32 where the filter computes in float32),
# in frame order (equal frames in any order). Prints one line per case that disagrees, then "checked N".
import numpy as np

from case_reader import CaseReader

reader = CaseReader()
f32 = np.float32

cases = 0
while reader.more():
    wxy, hxy, rx, ry, median, n, nkept = (int(v) for v in reader.take(np.int32, 7))
    s, adaptive = reader.take(np.float64, 2)
    x0, y0, x1, y1 = (int(v) for v in reader.take(np.int32, 4))
    wheels = reader.take(np.int32, 3 * n).reshape(n, 3)  # x, y, frame
    image = reader.take(np.float32, wxy * hxy).reshape(hxy, wxy)
    kept = reader.take(np.int32, 3 * nkept).reshape(nkept, 3)
    cases += 1
    problems = []
    k = f32(f32(y1 - y0) / f32(x1 - x0))
    margin = f32(median * adaptive)
    lo = int(y0 - float(margin) * s)
    hi = int(y0 + float(margin) * s)
    for i in range(wxy):
        d = int(f32(f32(i) * k))
        rows = (y0 + d, lo + d, hi + d)
        if all(0 <= r < hxy for r in rows) and any(image[r, i] != 1.0 for r in rows):
            problems.append("band column %d" % i)
            break
    y_line = y0 / s + ry
    lower, upper = f32(y_line - float(margin)), f32(y_line + float(margin))
    order = np.argsort(wheels[:, 2], kind="stable")
    want = [w for w in wheels[order] if lower + f32(k * f32(w[0])) < f32(w[1]) < upper + f32(k * f32(w[0]))]
    want = np.array(want, dtype=np.int32).reshape(-1, 3)
    # The filter sorts by frame without keeping the order of equal frames: compare as sets, and
    # the frames in order.
    if sorted(map(tuple, want.tolist())) != sorted(map(tuple, kept.tolist())):
        problems.append("kept %d, python %d" % (len(kept), len(want)))
    elif not np.array_equal(want[:, 2], kept[:, 2]):
        problems.append("kept out of frame order")
    if problems:
        print("case %d: %s" % (cases, ", ".join(problems)))
print("checked %d" % cases)
