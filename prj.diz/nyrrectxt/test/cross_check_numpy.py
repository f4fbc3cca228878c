# Layer references in numpy (float64) for the network cross-check: every layer kind computed from
# its definition, independently of the library. Reads the cases that test_cross_check.cpp wrote
# (one per line: kind, then named integer and float lists as "name=v1,v2,..."; the library's
# output under "out") and writes, per kind, the number of cases and the worst error relative to
# max(1, |reference|), one line "kind cases worst".
# Arguments: input file, output file.
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(77)


def ceil_div(a, b):
    return a // b + (1 if a % b else 0)


def activation(code, x, a, b, alpha, factor):
    if code == 0:
        return np.tanh(x)
    if code == 1:
        return np.maximum(np.tanh(x), 0.0)
    if code == 2:
        return a * x + b
    if code == 3:
        return np.exp(x)
    if code == 4:
        return np.log(x)
    if code == 5:
        return 1.0 / (1.0 + np.exp(-x))
    if code == 6:
        return np.exp(-x * x)
    if code == 7:
        return np.where(x > 0, x, 0.0)
    if code == 8:
        s = alpha * factor if factor > 0 else alpha
        e = np.exp((x - x.max()) * s)
        return e / e.sum()
    if code == 9:
        return np.clip(x, 0.0, 1.0)
    if code == 11:
        return np.clip(x, -1.0, 1.0)
    if code == 12:
        return x ** a / (np.abs(x) ** a + b)
    if code == 13:
        return np.abs(x)
    raise ValueError(code)


def padded_maps(x, channels, h, w, ph, pw):
    maps = x.reshape(channels, h, w)
    return np.pad(maps, ((0, 0), (ph, ph), (pw, pw)))


def convolution(c, x):
    ch, f, g, w, h, fw, fh, sx, sy, px, py = c["geom"]
    s = c["s"].reshape(fw * fh * ch // g, f * g)  # column o: planar weights of its group's channels
    per = ch // g
    p = padded_maps(x, ch, h, w, py, px)
    ow, oh = ceil_div(w + 2 * px - fw + 1, sx), ceil_div(h + 2 * py - fh + 1, sy)
    out = np.zeros((f * g, oh, ow))
    for o in range(f * g):
        grp = o // f
        kernel = s[:, o].reshape(per, fh, fw)
        for y in range(oh):
            for xx in range(ow):
                window = p[grp * per:(grp + 1) * per, y * sy:y * sy + fh, xx * sx:xx * sx + fw]
                out[o, y, xx] = (window * kernel).sum() + c["bias"][o]
    return out.ravel()


def local(c, x):
    ch, f, g, w, h, fw, fh, sx, sy, px, py, bx, by, ux, uy = c["geom"]
    o_count, u = f * g, ux * uy
    r_count = o_count * u
    s = c["s"].reshape(fw * fh * ch // g, bx * by * r_count)
    per = ch // g
    p = padded_maps(x, ch, h, w, py, px)
    core_w, core_h = ceil_div(w + 2 * px - fw + 1, sx), ceil_div(h + 2 * py - fh + 1, sy)
    out_w, out_h = core_w * ux, core_h * uy
    bw, bh = ceil_div(core_w, bx), ceil_div(core_h, by)
    out = np.zeros((o_count, out_h * out_w))
    for o in range(o_count):
        for q in range(out_h * out_w):
            yy, xx = divmod(q, out_w)
            # The block of the bias rule: q read as width q / Ho, height q mod Ho.
            block = ((q // out_h) // ux // bw) * by + ((q % out_h) // uy) // bh
            # The block matrix row of this tile element, built from column block R + row of S; its
            # group follows the row order (rows of a group contiguous when G and F differ from 1,
            # else every G-th row).
            row = (o * uy + yy % uy) * ux + xx % ux
            grp = 0 if g == 1 else (row // (f * u) if f != 1 else row % g)
            window = p[grp * per:(grp + 1) * per, (yy // uy) * sy:(yy // uy) * sy + fh,
                       (xx // ux) * sx:(xx // ux) * sx + fw]
            r = row
            kernel = s[:, block * r_count + r].reshape(per, fh, fw)
            out[o, q] = (window * kernel).sum() + c["bias"][block * o_count + o]
    return out.ravel()


def pooling(c, x):
    ch, w, h, ww, wh, sx, sy, px, py, kind, mode = c["geom"]
    tx, ty = (2 * px, 2 * py) if mode == 0 else (px, py)

    def count(n, t, win, st):
        if mode == 0:
            return (n + t - win) // st + 1
        return 1 if win >= n + t else 1 + ceil_div(n + t - win, st)

    ow, oh = count(w, tx, ww, sx), count(h, ty, wh, sy)
    maps = x.reshape(ch, h, w)
    out = np.zeros((ch, oh, ow))
    for m in range(ch):
        for y in range(oh):
            for xx in range(ow):
                x0, y0 = xx * sx - px, y * sy - py
                cells = maps[m, max(0, y0):min(h, y0 + wh), max(0, x0):min(w, x0 + ww)]
                if kind == 1:
                    out[m, y, xx] = cells.sum() / (ww * wh) if cells.size else 0.0
                elif kind == 2:
                    out[m, y, xx] = cells.max()
                else:
                    out[m, y, xx] = 0.0 if cells.shape[0] <= 4 or cells.shape[1] <= 4 else cells.min()
    return out.ravel()


def response_norm(c, x):
    ch, w, h, ww, wh = c["geom"]
    alpha, beta = c["bias"]
    maps = x.reshape(ch, h, w)
    hw, hh = ww // 2, wh // 2
    out = np.zeros_like(maps)
    for m in range(ch):
        for y in range(h):
            for xx in range(w):
                cells = maps[m, max(0, y - hh):min(h, y + hh + 1), max(0, xx - hw):min(w, xx + hw + 1)]
                out[m, y, xx] = maps[m, y, xx] / (np.sum(cells ** 2) * alpha / (ww * wh) + 1.0) ** beta
    return out.ravel()


def response_norm_maps(c, x):
    ch, w, h, window = c["geom"]
    alpha, beta = c["bias"]
    maps = x.reshape(ch, h, w)
    half = window // 2
    out = np.zeros_like(maps)
    for m in range(ch):
        s = np.sum(maps[max(0, m - half):min(ch, m + half + 1)] ** 2, axis=0)
        out[m] = maps[m] / (s * alpha / window + 1.0) ** beta
    return out.ravel()


def lstm_direction(x, steps, ni, nu, backwards, gates, cell_init, hid_init, out_code):
    # gates: (w_in ni x nu, w_hid nu x nu, b nu, w_cell or None, code) for input, forget, cell, output
    xs = x.reshape(steps, ni)
    h, c = hid_init.copy(), cell_init.copy()
    out = np.zeros((steps, nu))
    order = range(steps - 1, -1, -1) if backwards else range(steps)
    peephole = gates[0][3] is not None
    for t in order:
        pre = [xs[t] @ g[0] + h @ g[1] + g[2] for g in gates]
        i, f, gg, o = pre
        if peephole:
            i = i + c * gates[0][3]
            f = f + c * gates[1][3]
        i = activation(gates[0][4], i, 1, 0, 1, 0)
        f = activation(gates[1][4], f, 1, 0, 1, 0)
        gg = activation(gates[2][4], gg, 1, 0, 1, 0)
        c = f * c + i * gg
        if peephole:
            o = o + c * gates[3][3]
        o = activation(gates[3][4], o, 1, 0, 1, 0)
        h = o * activation(out_code, c, 1, 0, 1, 0)
        out[t] = h
    return out


def blstm(c, x):
    steps, ni, nf, nb, bf, bb, peep = c["geom"]
    v = c["s"]
    pos = 0

    def take(n):
        nonlocal pos
        part = v[pos:pos + n]
        pos += n
        return part

    def direction(nu, backwards):
        gates = []
        for code in c["codes"][:4] if not backwards else c["codes"][5:9]:
            w_in = take(ni * nu).reshape(ni, nu)
            w_hid = take(nu * nu).reshape(nu, nu)
            b = take(nu)
            w_cell = take(nu) if peep else None
            gates.append((w_in, w_hid, b, w_cell, code))
        cell_init, hid_init = take(nu), take(nu)
        out_code = c["codes"][4] if not backwards else c["codes"][9]
        return lstm_direction(x, steps, ni, nu, backwards, gates, cell_init, hid_init, out_code)

    forward = direction(nf, False)
    backward = direction(nb, True)
    return np.concatenate([forward, backward], axis=1).ravel()


def reference(c, x):
    kind = c["kind"]
    if kind == "dense":
        rows, cols = c["geom"]
        return c["s"].reshape(rows, cols) @ x + c["bias"]
    if kind.startswith("activation"):
        code = c["geom"][0]
        a, b, alpha, factor = c["params"]
        return activation(code, x, a, b, alpha, factor)
    if kind == "convolution":
        return convolution(c, x)
    if kind == "local":
        return local(c, x)
    if kind.startswith("pooling"):
        return pooling(c, x)
    if kind == "response-norm":
        return response_norm(c, x)
    if kind == "response-norm-maps":
        return response_norm_maps(c, x)
    if kind == "blstm":
        return blstm(c, x)
    raise ValueError(kind)


def main():
    worst, counts, order = {}, {}, []
    with open(sys.argv[1]) as cases:
        for line in cases:
            fields = line.split()
            if not fields:
                continue
            c = {"kind": fields[0]}
            for item in fields[1:]:
                name, _, values = item.partition("=")
                numbers = [float(v) for v in values.split(",") if v]
                if name in ("geom", "codes"):
                    c[name] = [int(v) for v in numbers]
                else:
                    c[name] = np.array(numbers, dtype=np.float64)
            ref = reference(c, c["in"])
            err = np.abs(c["out"] - ref) / np.maximum(1.0, np.abs(ref))
            kind = c["kind"]
            if kind not in worst:
                order.append(kind)
                worst[kind], counts[kind] = 0.0, 0
            worst[kind] = max(worst[kind], float(err.max()) if err.size else 0.0)
            counts[kind] += 1
    with open(sys.argv[2], "w") as out:
        for kind in order:
            out.write("%s %d %.3e\n" % (kind, counts[kind], worst[kind]))


main()
