# Re-derives the correlation search of each case the test wrote: the preparation (row and column
# maps exactly, the smoothed image within 1e-5 of its maximum), then the shift table, the direction
# and the picks on the prepared image the search used. Prints one line per case that disagrees,
# then "checked N".
import numpy as np

from case_reader import CaseReader
from wi_oracles import corr_search, gauss_rows, prepare

reader = CaseReader()

cases = 0
while reader.more():
    H0, W0 = reader.i32(), reader.i32()
    p = {}
    for key in ("buffer_length", "shift_limit", "depth", "pick_wing", "pick_distance", "max_wheels", "min_points",
                "reduce", "minh", "maxh", "scale"):
        p[key] = reader.i32()
    for key in ("prob", "sigma", "beta", "gamma", "pick_threshold", "minimum_length", "reversed"):
        p[key] = reader.f64()
    xt = reader.take(np.float32, H0 * W0).reshape(H0, W0)
    H, W = reader.i32(), reader.i32()
    image = reader.take(np.float32, H * W).reshape(H, W)
    count, direction = reader.i32(), reader.f64()
    got = []
    for _ in range(reader.i32()):
        n = reader.i32()
        got.append([(reader.i32(), reader.i32(), reader.f64()) for _ in range(n)])
    problems = []
    raw, xmap, ymap = prepare(xt, p["reduce"] != 0, p["shift_limit"], p["minh"], p["maxh"], p["scale"])
    smooth = gauss_rows(raw, 2.0)
    smooth /= smooth.max()
    if smooth.shape != image.shape:
        problems.append("prepared size %s != %s" % (smooth.shape, image.shape))
    elif np.abs(smooth - image).max() > 1e-5:
        problems.append("prepared image off by %g" % np.abs(smooth - image).max())
    else:
        want_count, want_direction, want_tracks, _ = corr_search(xt, image, xmap, ymap, p)
        if want_count != count:
            problems.append("count %d != %d" % (count, want_count))
        if want_direction != direction:
            problems.append("direction %g != %g" % (direction, want_direction))
        same = len(got) == len(want_tracks) and all(
            len(a) == len(b) and all(pa[:2] == pb[:2] and abs(pa[2] - pb[2]) <= 1e-6 * abs(pb[2]) for pa, pb in zip(a, b))
            for a, b in zip(got, want_tracks))
        if not same:
            problems.append("points")
    if problems:
        print("case %d: %s" % (cases, ", ".join(problems)))
    cases += 1
print("checked %d" % cases)
