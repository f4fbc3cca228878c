# Paints the x-t images of the cases the test wrote (standard input) in numpy: weights by detector
# kind, coordinates clamped into the image, summed in float32 or the largest kept. Prints one line
# per case that disagrees, then "checked N".
import numpy as np

from case_reader import CaseReader

reader = CaseReader()
take = reader.take


def weight(kind, score, scales, fixed, disregard):
    if disregard:
        return 1.0
    vj, diagonal, new_vj = fixed
    edge, motion, body, tracked = scales
    table = {0: vj, 1: score * edge, 2: score * motion, 3: score * body, 4: diagonal,
             5: score * tracked, 6: new_vj, 7: new_vj, 8: 0.0}
    return table.get(kind, score)


cases = 0
while reader.more():
    x_min, x_max, t_min, t_max, by_sum, disregard, count = take(np.int32, 7)
    scales = take(np.float64, 4)
    fixed = take(np.float64, 3)
    width, height = int(x_max) - int(x_min) + 1, int(t_max) - int(t_min) + 1
    image = np.zeros((height, width), dtype=np.float32)
    for _ in range(count):
        frame, x, kind = (int(v) for v in take(np.int32, 3))
        (score,) = take(np.float64, 1)
        w = weight(kind, score, scales, fixed, disregard)
        row = min(max(frame - int(t_min), 0), height - 1)
        col = min(max(x - int(x_min), 0), width - 1)
        if by_sum:
            image[row, col] = np.float32(image[row, col] + np.float32(w))
        elif w > image[row, col]:
            image[row, col] = np.float32(w)
    got = take(np.float32, width * height).reshape(height, width)
    if not np.array_equal(got.view(np.uint32), image.view(np.uint32)):
        bad = np.argwhere(got.view(np.uint32) != image.view(np.uint32))[0]
        print("case %d differs at row %d column %d: %r, numpy %r"
              % (cases, bad[0], bad[1], got[bad[0], bad[1]], image[bad[0], bad[1]]))
    cases += 1
print("checked %d" % cases)
