# Grey-value features by numpy, for the feature engine tests: the working image (float32,
# height x width, row after row in the input file) sampled at the grid subsampling index rule
# over the region, minus the border median (the value at index (n + 1) // 2 of the sorted band).
# Arguments: width height, then for each case x y w h gridx gridy median_width, then input and
# output. The output holds each case's gridy x gridx float32 features, row after row.
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(77)


def index(i, source, target):
    return int((i + 0.5) * source / target + 0.5) - 1


def features_of(image, x, y, w, h, gx, gy, mw):
    region = image[y:y + h, x:x + w]
    rows = [index(i, h, gy) for i in range(gy)]
    cols = [index(j, w, gx) for j in range(gx)]
    features = region[np.ix_(rows, cols)].astype(np.float32)
    if mw != 0:
        if 0 <= mw < gx // 2 and mw < gy // 2:
            parts = [features[:mw, :].ravel()]
            for r in range(mw, gy - mw):
                parts.append(features[r, :mw])
                parts.append(features[r, gx - mw:])
            parts.append(features[gy - mw:, :].ravel())
            band = np.concatenate(parts)
        else:
            band = features.ravel()
        values = np.sort(band)
        n = len(values)
        median = np.float32(0.0) if n == 0 else values[0] if n == 1 else values[(n + 1) // 2]
        features = (features - np.float32(median)).astype(np.float32)
    return features.ravel()


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    cases = [int(a) for a in sys.argv[3:-2]]
    image = np.fromfile(sys.argv[-2], dtype=np.float32).reshape(height, width)
    out = [features_of(image, *cases[i:i + 7]) for i in range(0, len(cases), 7)]
    np.concatenate(out).astype(np.float32).tofile(sys.argv[-1])


main()
