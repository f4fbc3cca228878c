# The structure tensor in float64 by numpy and scipy, for the feature engine tests: straight
# cross draft gradients with the edge pixel repeated beyond the edge, products, Gauss smoothing
# by scipy's correlate1d with the library's float weights (mode "reflect": mirrored with the edge
# pixel repeated), vertical pass first, and the centring G*(a b) - (G*a)(G*b).
# Arguments: width height, then for each case sigmax sigmay centred (0 or 1), then input and
# output. The input is one float32 plane, row after row; the output holds each case's Ixx, Ixy
# and Iyy as float64 planes. Exits with 77 when numpy or scipy is missing.
import math
import sys

try:
    import numpy as np
    from scipy.ndimage import correlate1d
except ImportError:
    sys.exit(77)


def weights(sigma):
    # The library's kernel: wing trunc(3 sigma + 0.5), at least 1 (the library fuses the product
    # and the sum, which the tests' sigmas do not tell apart); float taps exp(-d^2 / 2 sigma^2)
    # added up and divided in float.
    radius = max(1, int(3.0 * sigma + 0.5))
    denominator = (sigma + sigma) * sigma
    taps = [np.float32(1.0) if d == 0 else np.float32(math.exp(-float(d * d) / denominator))
            for d in range(-radius, radius + 1)]
    total = np.float32(0.0)
    for t in taps:
        total = np.float32(total + t)
    return np.array([np.float32(t / total) for t in taps], dtype=np.float64)


def smooth(image, sx, sy):
    out = image
    if sy > 0:
        out = correlate1d(out, weights(sy), axis=0, mode="reflect")
    if sx > 0:
        out = correlate1d(out, weights(sx), axis=1, mode="reflect")
    return out


def tensor_of(s, sx, sy, centred):
    height, width = s.shape
    xs = np.arange(width)
    ys = np.arange(height)
    gx = s[:, np.minimum(xs + 1, width - 1)] - s[:, np.maximum(xs - 1, 0)]
    gy = s[np.minimum(ys + 1, height - 1), :] - s[np.maximum(ys - 1, 0), :]
    tensor = [smooth(gx * gx, sx, sy), smooth(gx * gy, sx, sy), smooth(gy * gy, sx, sy)]
    if centred:
        mx, my = smooth(gx, sx, sy), smooth(gy, sx, sy)
        tensor = [tensor[0] - mx * mx, tensor[1] - mx * my, tensor[2] - my * my]
    return np.concatenate([t.ravel() for t in tensor])


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    cases = sys.argv[3:-2]
    s = np.fromfile(sys.argv[-2], dtype=np.float32).reshape(height, width).astype(np.float64)
    out = [tensor_of(s, float(cases[i]), float(cases[i + 1]), cases[i + 2] == "1") for i in range(0, len(cases), 3)]
    np.concatenate(out).astype(np.float64).tofile(sys.argv[-1])


main()
