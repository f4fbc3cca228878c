# Reads lines "q v1 v2 ..." and prints numpy's lower quantile of the values per line: the oracle of
# the shield controller's overexposure value.
import sys

import numpy

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    q = float(words[0])
    values = numpy.array([int(w) for w in words[1:]])
    print(int(numpy.quantile(values, q, method="lower")))
