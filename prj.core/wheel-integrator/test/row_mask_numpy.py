# Re-derives the row-mask operations in numpy from the cases the test wrote (one binary file, read
# from standard input) and prints one line per case that disagrees, then "checked N".
import numpy as np

from case_reader import CaseReader

reader = CaseReader()
take = reader.take


def limit_loop(mask, limit):
    out = list(mask)
    run = 0
    for r, kept in enumerate(out):
        if kept:
            run = 0
            continue
        if run >= limit + 1:
            out[r] = True
        run += 1
    return np.array(out, dtype=bool)


cases = 0
while reader.more():
    rows, cols, limit = take(np.int32, 3)
    (threshold,) = take(np.float64, 1)
    img = take(np.float32, rows * cols).reshape(rows, cols)
    mask = take(np.uint8, rows).astype(bool)
    limited = take(np.uint8, rows).astype(bool)
    (nmap,) = take(np.int32, 1)
    reverse = take(np.int32, nmap)
    (crow,) = take(np.int32, 1)
    comp = take(np.float32, crow * cols).reshape(crow, cols)
    inverse = take(np.float32, rows * cols).reshape(rows, cols)
    cases += 1
    want_mask = img.astype(np.float64).max(axis=1) > threshold
    problems = []
    if not np.array_equal(mask, want_mask):
        problems.append("mask")
    want_comp = img[want_mask] if want_mask.any() else np.zeros((1, cols), np.float32)
    if comp.shape != want_comp.shape or comp.tobytes() != want_comp.tobytes():
        problems.append("reassembled rows")
    if not np.array_equal(reverse, np.flatnonzero(want_mask)):
        problems.append("reverse map")
    kept_before = np.concatenate([[0], np.cumsum(want_mask)[:-1]])
    source = np.minimum(kept_before, want_comp.shape[0] - 1)
    if inverse.tobytes() != want_comp[source].tobytes():
        problems.append("inverse")
    if not np.array_equal(limited, limit_loop(want_mask, limit)):
        problems.append("limited mask")
    if (want_mask & ~limited).any():
        problems.append("limit dropped a kept row")
    if problems:
        print("case %d (%dx%d, limit %d): %s" % (cases, rows, cols, limit, ", ".join(problems)))
print("checked %d" % cases)
