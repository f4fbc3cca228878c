# Reads the binary cases that a test wrote to standard input: little-endian values in the order the
# test put them.
import sys

import numpy as np


class CaseReader:
    def __init__(self, stream=None):
        self.data = (stream or sys.stdin.buffer).read()
        self.pos = 0

    def more(self):
        return self.pos < len(self.data)

    def take(self, dtype, count):
        array = np.frombuffer(self.data, dtype=dtype, count=count, offset=self.pos)
        self.pos += array.nbytes
        return array

    def i32(self):
        return int(self.take(np.int32, 1)[0])

    def f64(self):
        return float(self.take(np.float64, 1)[0])
