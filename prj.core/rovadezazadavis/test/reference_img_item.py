# The image item's half-size picture by numpy indexing: each request line names a raw source
# file, its rows, columns, channels and numpy dtype, and the file the picked pixels go to.
import sys

import numpy as np

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    source, rows, cols, channels, dtype, target = parts[0], int(parts[1]), int(parts[2]), int(parts[3]), parts[4], parts[5]
    image = np.fromfile(source, dtype=np.dtype(dtype)).reshape(rows, cols, channels)
    np.ascontiguousarray(image[::2, ::2][: rows // 2, : cols // 2]).tofile(target)
print("done")
