# Re-derives the maxima extraction of one row in float32 from the rows the test wrote (standard
# input: per row n, wing, threshold and n float32 values) and prints per row the extracted
# (column, sum bits) pairs and the row's values afterwards, as hexadecimal bit patterns.
import struct
import sys

import numpy as np

data = sys.stdin.buffer.read()
pos = 0
out = []
while pos < len(data):
    n, wing = struct.unpack_from("<ii", data, pos)
    pos += 8
    threshold = np.frombuffer(data, np.float32, 1, pos)[0]
    pos += 4
    row = np.frombuffer(data, np.float32, n, pos).copy()
    pos += 4 * n
    pairs = []
    while True:
        b = int(np.argmax(row))  # the first of equal maxima
        if not row[b] > threshold:
            break
        lo, hi = max(b - wing, 0), min(b + wing, n)
        total = np.float32(0)
        for v in row[lo:hi]:
            total = np.float32(total + v)
        row[lo:hi] = 0
        pairs.append("%d:%08x" % (b, struct.unpack("<I", struct.pack("<f", total))[0]))
    out.append(" ".join(pairs) + " | " + row.tobytes().hex())
sys.stdout.write("\n".join(out) + "\n")
