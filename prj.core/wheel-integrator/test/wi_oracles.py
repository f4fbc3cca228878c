# The Part's shift tables, thinning of small offsets and correlation search re-derived in numpy,
# shared by the oracle scripts. Shift tables: products in float32, their sums in float64 in column
# order (cumsum adds sequentially), buffers updated in float32.
import numpy as np


def shift_table(img, xmap, L, M, prob, depth, p0, B, sigma, beta, gamma):
    H, W = img.shape
    active = np.full(B, np.float32(prob) * np.float32(depth), dtype=np.float32)
    approx = np.full(B, np.float32(prob), dtype=np.float32)
    total = np.full(B, np.float32(depth), dtype=np.float32)
    mn = np.full(B, np.float32(W), dtype=np.float32)
    mx = np.full(B, np.float32(-1.0), dtype=np.float32)
    shifts = []
    lo = hi = p0
    p = p0
    pred = 0.0

    def fits(q):
        return q - L >= 0 and q + M + W <= B

    inside = fits(p)
    r = 0
    while inside and r < H:
        row = img[r]
        best, best_s = -1.7976931348623157e308, 0
        roots = np.sqrt(approx[p - L:p + L + W])
        windows = np.lib.stride_tricks.sliding_window_view(roots, W)
        sums = np.cumsum((row[None, :] * windows).astype(np.float64), axis=1)[:, -1]
        for index, s in enumerate(range(-L, L + 1)):
            z = (s - pred) / sigma
            score = float(sums[index]) - z * z * 0.5
            if score > best:
                best, best_s = score, s
        s = best_s
        p += s
        shifts.append(s)
        pred = beta * s + gamma * pred
        lo, hi = min(lo, p), max(hi, p)
        inside = fits(p)
        if inside:
            c = slice(p, p + W)
            active[c] = active[c] + row
            total[c] = total[c] + np.float32(1.0)
            approx[c] = active[c] / total[c]
            strong = row.astype(np.float64) > 0.02
            xs = xmap[:W].astype(np.float32)
            mn[c] = np.minimum(mn[c], np.where(strong, xs, np.float32(xmap[W - 1])))
            mx[c] = np.maximum(mx[c], np.where(strong, xs, np.float32(xmap[0])))
        r += 1
    return shifts, lo, hi, not inside, active, total, mn, mx


def reduce_replay(img, maxoff, minh, scale, maxh):
    H, W = img.shape
    left, right = [], []
    for y in range(H):
        nz = [c for c in range(W) if img[y, c] > 0]
        left.append(nz[0] if nz else W)
        right.append(nz[-1] if nz else -1)
    kept = []

    def keep(a, b):
        n = b - a + 1
        step = 1 if n < minh else max(n // maxh, scale)
        kept.extend(range(a, b + 1, step))

    start, acc = 0, 0
    for y in range(1, H):
        num = (left[y] - left[y - 1]) + (right[y] - right[y - 1])
        d = int(num / 2)  # truncation toward zero, as in C
        if abs(acc + d) > maxoff:
            keep(start, y - 1)
            start = y
        else:
            acc += d
        if y == H - 1:
            keep(start, H - 1)
    return kept


def corr_direction(shifts, rows, width, lo, hi, threshold):
    if not shifts:
        return 0.0
    c = list(np.cumsum(np.array(shifts, dtype=np.int64)))
    n = 10 if rows >= 100 else max(rows, 0) // 10
    m = c[-1]
    if n > 0:
        tail = min(n, len(c))
        c[len(c) - tail:] = sorted(c[len(c) - tail:])
        m = c[len(c) - tail // 2 - 1]
    span = max(float(hi) - lo, float(width))
    if span * threshold > abs(float(m)):
        return 0.0
    return -1.0 if m > 0 else 1.0


def prepare(xt, reduce, shift_limit, minh, maxh, scale):
    """Rows and columns with a positive value, thinned, before smoothing: (image, xmap, ymap)."""
    rowmask = xt.max(axis=1) > 0
    filtered = xt[rowmask]
    ymap_to_reduce = np.flatnonzero(rowmask)
    if reduce:
        kept = reduce_replay(filtered, shift_limit, minh, scale, maxh)
        reduced = filtered[kept]
        ymap = ymap_to_reduce[kept]
    else:
        reduced, ymap = filtered, ymap_to_reduce
    colmask = reduced.max(axis=0) > 0
    return reduced[:, colmask], np.flatnonzero(colmask), ymap


def gauss_rows(img, sigma):
    wing = int(3 * sigma + 0.5)
    taps = np.exp(-(np.arange(-wing, wing + 1) ** 2) / (2 * sigma * sigma))
    taps /= taps.sum()
    padded = np.pad(img.astype(np.float64), ((0, 0), (wing, wing)), mode="edge")
    out = np.zeros(img.shape)
    for i, t in enumerate(taps):
        out += t * padded[:, i:i + img.shape[1]]
    return out


def window_extremes(values, wing, reduce_fn):
    padded = np.pad(values, wing, mode="edge")
    return reduce_fn(np.lib.stride_tricks.sliding_window_view(padded, 2 * wing + 1), axis=1)


def corr_search(xt, image, xmap, ymap, p):
    """The table, direction and picks on the prepared image; p holds the settings."""
    H, W = image.shape
    B = 2 * W * p["buffer_length"] + 1
    p0 = W * p["buffer_length"]
    L = p["shift_limit"]
    shifts, lo, hi, over, active, total, mn, mx = shift_table(
        image, xmap, L, L, p["prob"], p["depth"], p0, B, p["sigma"], p["beta"], p["gamma"])
    direction = corr_direction(shifts, H, W, lo, hi, p["reversed"])
    wing = p["pick_wing"]
    sums = window_extremes(active.astype(np.float64), wing, np.sum).astype(np.float32)
    length = (window_extremes(mx, wing, np.max) - window_extremes(mn, wing, np.min)).astype(np.float32)
    tracks = []
    registered = min(H, len(shifts), len(ymap))
    while len(tracks) < p["max_wheels"]:
        x = int(np.argmax(sums))
        last = sums[x]
        start = max(0, x - p["pick_distance"])
        sums[start:start + min(2 * p["pick_distance"] + 1, B - start)] = 0
        strong = np.float32(last) / np.float32(total[x]) > np.float32(p["pick_threshold"]) or \
            float(last) > p["min_points"]
        if not (strong and float(length[x]) > xt.shape[1] * p["minimum_length"]):
            break
        points, col = [], x - p0
        for i in range(registered):
            col -= shifts[i]
            if col < 0 or col >= W:
                continue
            a, b = int(xmap[max(0, col - wing)]), int(xmap[min(W - 1, col + wing)])
            if not a < b:
                continue
            values = xt[ymap[i], a:b]
            total_value = float(np.sum(values.astype(np.float64)))
            cols = np.flatnonzero(values > 0) + a
            if total_value > 0 and len(cols):
                points.append((int(cols.sum()) // len(cols), int(ymap[i]), total_value))
        tracks.append(points)
    tracks.sort(key=lambda t: (0, t[0][1]) if t else (1, 0))
    return len(tracks), direction, tracks, over
