# Oracle of the averaged pass image: accumulates offset sequences the plain way, with a
# fresh zero buffer per push, in float32. Input lines "seq n width", then n lines
# "img height offset values...". Output per sequence: counts, sums, averages (one line each).
import sys

import numpy as np


def round_away(x):
    m = int(abs(x) + 0.5)
    return m if x > 0 else -m


def accumulate(images, offsets):
    """The images placed by their offsets: the sums, the per-row counts and the average."""
    buf, counts, last = None, None, 0.0
    for img, offset in zip(images, offsets):
        h = img.shape[0]
        if buf is None:
            buf, counts, last = img.copy(), np.ones(h, dtype=np.int64), 0.0
            continue
        d = offset + last
        e = round_away(d)
        old_off = e if e >= 0 else 0
        new_off = -e if e < 0 else 0
        height = max(new_off + h, old_off + buf.shape[0])
        new_counts = np.zeros(height, dtype=np.int64)
        new_counts[old_off:old_off + buf.shape[0]] += counts
        new_counts[new_off:new_off + h] += 1
        new_buf = np.zeros((height, img.shape[1]), dtype=np.float32)
        new_buf[old_off:old_off + buf.shape[0]] = buf
        new_buf[new_off:new_off + h] += img
        buf, counts = new_buf, new_counts
        last = d if d <= 0 else 0.0
    avg = np.zeros_like(buf)
    for r in range(buf.shape[0]):
        if counts[r] > 0:
            avg[r] = buf[r] * np.float32(1.0 / counts[r])
    return buf, counts, avg


def main():
    lines = sys.stdin.read().split("\n")
    i = 0
    out = []
    while i < len(lines):
        if not lines[i].startswith("seq"):
            i += 1
            continue
        _, n, w = lines[i].split()
        n, w = int(n), int(w)
        images, offsets = [], []
        for k in range(n):
            parts = lines[i + 1 + k].split()
            h, offset = int(parts[1]), float(parts[2])
            images.append(np.array([np.float32(v) for v in parts[3:]], dtype=np.float32).reshape(h, w))
            offsets.append(offset)
        buf, counts, avg = accumulate(images, offsets)
        i += 1 + n
        out.append(" ".join(str(int(c)) for c in counts))
        out.append(" ".join(repr(float(v)) for v in buf.ravel()))
        out.append(" ".join(repr(float(v)) for v in avg.ravel()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
