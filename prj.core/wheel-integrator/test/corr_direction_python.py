# Re-derives the direction rule of the correlation search for constructed shift lists; prints one
# line per case that disagrees, then "checked N".
import numpy as np

from case_reader import CaseReader
from wi_oracles import corr_direction

reader = CaseReader()
cases = 0
while reader.more():
    rows, width, lo, hi = (reader.i32() for _ in range(4))
    threshold = reader.f64()
    shifts = [int(v) for v in reader.take(np.int32, reader.i32())]
    got = reader.f64()
    want = corr_direction(shifts, rows, width, lo, hi, threshold)
    if got != want:
        print("case %d: %g != %g (%d shifts, rows %d)" % (cases, got, want, len(shifts), rows))
    cases += 1
print("checked %d" % cases)
