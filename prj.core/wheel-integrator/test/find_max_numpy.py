# Re-derives the Hough peak search of the XY wheel filter in numpy from the cases the test wrote
# (one binary file, read from standard input): the image squared, the row of the largest row mean
# and, in that row, the column of the largest value, ties going to the later row and column.
# Prints one line per case that disagrees, then "checked N".
import numpy as np

from case_reader import CaseReader

reader = CaseReader()

cases = 0
while reader.more():
    rows, cols = reader.take(np.int32, 2)
    img = reader.take(np.float32, rows * cols).reshape(rows, cols)
    squared = reader.take(np.float32, rows * cols).reshape(rows, cols)
    x, y = reader.take(np.int32, 2)
    cases += 1
    want = img * img
    means = want.astype(np.float64).mean(axis=1)
    want_y = rows - 1 - int(np.argmax(means[::-1]))
    row = want[want_y]
    want_x = cols - 1 - int(np.argmax(row[::-1]))
    problems = []
    if squared.tobytes() != want.tobytes():
        problems.append("squared image")
    if (x, y) != (want_x, want_y):
        problems.append("peak (%d, %d), numpy (%d, %d)" % (x, y, want_x, want_y))
    if problems:
        print("case %d (%dx%d): %s" % (cases, rows, cols, ", ".join(problems)))
print("checked %d" % cases)
