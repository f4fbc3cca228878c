#!/usr/bin/python3
"""Reference renderer of the visualizer's items, written from the drawing rules with cv2.

Reads JSON on standard input: "cases", each an item description with its value, the draw's scale,
offset, object flag and repeat count and the name of its base image; "bases", raw BGR images of
given sizes; "outDir". Writes each drawn image as raw bytes to <outDir>/<index>.bin and prints
"done".
"""
import json
import math
import sys

import cv2
import numpy as np

LIMIT = 1 << 30


def trunc(v):
    """Toward zero, within +-2^30."""
    if math.isnan(v):
        return 0
    return int(max(-LIMIT, min(LIMIT, v)))


def c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def as_int(value, key=None):
    if key is not None:
        value = value.get(key, 0) if isinstance(value, dict) else 0
    if value is None:
        return 0
    return int(value)


class Drawer:
    def __init__(self, img, scale):
        self.img = img
        self.s = scale

    def sc(self, v):
        return trunc(v * self.s)

    def line(self, x1, y1, x2, y2, colour, th):
        cv2.line(self.img, (self.sc(x1), self.sc(y1)), (self.sc(x2), self.sc(y2)), colour, th, cv2.LINE_8, 0)

    def rect(self, x, y, w, h, colour, th):
        x, y, w, h = self.sc(x), self.sc(y), self.sc(w), self.sc(h)
        # cv::rectangle of a cv::Rect: nothing for an empty one, else it ends at x+w-1, y+h-1.
        if w > 0 and h > 0:
            cv2.rectangle(self.img, (x, y), (x + w - 1, y + h - 1), colour, th, cv2.LINE_8, 0)

    def polygon(self, pts, colour, th):
        n = len(pts)
        for i in range(n):
            a, b = pts[i], pts[(i + 1) % n]
            self.line(a[0], a[1], b[0], b[1], colour, th)


WHEEL_COLOURS = [(0, 0, 255), (255, 0, 0), (0, 128, 128), (0, 128, 255), (255, 0, 255), (0, 255, 0),
                 (128, 128, 255), (0, 160, 0), (255, 64, 128)]


def wheel_colour(t):
    return WHEEL_COLOURS[t] if 0 <= t < len(WHEEL_COLOURS) else (64, 255, 128)


def intersect(a, b, l1, l2):
    """(ok, X, Y): the exact rule with Python integers up to the division; ok None when parallel."""
    den = (a[1] - b[1]) * (l2[0] - l1[0]) - (b[0] - a[0]) * (l1[1] - l2[1])
    if den == 0:
        return None, 0.0, 0.0
    c1 = a[0] * (b[1] - a[1]) - a[1] * (b[0] - a[0])
    c2 = l1[0] * (l2[1] - l1[1]) - l1[1] * (l2[0] - l1[0])
    X = float((b[0] - a[0]) * c2 - (l2[0] - l1[0]) * c1) / float(den)
    Y = float(c1 * (l1[1] - l2[1]) - c2 * (a[1] - b[1])) / float(den)
    ok = (X + 1e-9 >= min(a[0], b[0]) and X <= max(a[0], b[0]) + 1e-9 and
          Y + 1e-9 >= min(a[1], b[1]) and Y <= max(a[1], b[1]) + 1e-9)
    return ok, X, Y


def rounded(v):
    return -1 if v < 0 else min(int(v + 0.5), 2147483647)


def fill_black_cell(d, corners, colour, main_diag, th, step):
    if step <= th:
        d.polygon(corners, colour, th)
        return
    p = [(d.sc(x), d.sc(y)) for x, y in corners]
    if main_diag:
        line = (p[0], p[2])
        first = ((p[0], p[1]), (p[1], p[2]))
        second = ((p[3], p[0]), (p[2], p[3]))
    else:
        line = (p[3], p[1])
        first = ((p[0], p[3]), (p[1], p[0]))
        second = ((p[3], p[2]), (p[2], p[1]))
    for edges, shift, direction in ((first, 0, -1), (second, step, 1)):
        l1 = (line[0][0], line[0][1] + shift)
        l2 = (line[1][0], line[1][1] + shift)
        while True:
            ok1, ax, ay = intersect(edges[0][0], edges[0][1], l1, l2)
            if not ok1:
                break
            ok2, bx, by = intersect(edges[1][0], edges[1][1], l1, l2)
            if not ok2:
                break
            cv2.line(d.img, (rounded(ax), rounded(ay)), (rounded(bx), rounded(by)), colour, th, cv2.LINE_8, 0)
            l1 = (l1[0], l1[1] + direction * step)
            l2 = (l2[0], l2[1] + direction * step)


def draw_shield(d, item, value, dx, dy):
    cells = value.get("cells", [])
    pts = [[(p["x"] - dx, p["y"] - dy) for p in row] for row in value.get("points", [])]
    inv = value.get("invert", [])
    vis = value.get("is_visible", False)
    over = value.get("is_overexposed", False)
    R = len(cells)
    K = len(cells[0]) if R else 0
    if R == 0:
        return
    normal = (0, 255, 0) if vis else (0, 128, 0)
    inverted = (255, 128, 0) if over else ((255, 0, 255) if vis else (0, 0, 255))
    grid = (255, 0, 0)
    lw, step = item["lineWidth"], item["hatchStep"]
    for i in range(R):
        for j in range(K):
            if cells[i][j] == 1:
                fill_black_cell(d, [pts[i][j], pts[i][j + 1], pts[i + 1][j + 1], pts[i + 1][j]], grid,
                                j < K // 2, lw, step)
    for r in range(R + 1):
        for c in range(K + 1):
            if c < K:
                d.line(*pts[r][c], *pts[r][c + 1], grid, lw)
            if r < R:
                d.line(*pts[r][c], *pts[r + 1][c], grid, lw)
    for want in (False, True):
        colour = inverted if want else normal
        flag = 0
        if K > 1:
            for i in range(R):
                for t in range(K - 1):
                    if bool(inv[flag]) == want:
                        d.line(*pts[i][t + 1], *pts[i + 1][t + 1], colour, lw)
                    flag += 1
        if R > 1 and K > 0:
            for r in range(1, R):
                for c in range(K):
                    if bool(inv[flag]) == want:
                        d.line(*pts[r][c], *pts[r][c + 1], colour, lw)
                    flag += 1


def draw_item(img, case):
    item = case["item"]
    if "value" not in case:
        return
    value = case["value"]
    kind = item["kind"]
    scale = case["scale"] if item["scalable"] else 1.0
    dx, dy = case["dx"], case["dy"]
    shown = item.get("with", True) if case["object"] else item.get("without", True)
    if not shown:
        return
    if kind == "polygon" and not isinstance(value, list):
        return  # never updated
    d = Drawer(img, scale)
    rows, cols = img.shape[:2]
    colour = tuple(item.get("colour", (0, 0, 0)))
    th = item.get("thickness", 1)
    if kind == "cross":
        x, y = as_int(value, "x"), as_int(value, "y")
        if not (x > 0 and y > 0 and cols > x * scale and rows > y * scale):
            return
        arm, gap = item["arm"], item["gap"]
        d.line(x - arm, y, x - gap, y, colour, th)
        d.line(x + arm, y, x + gap, y, colour, th)
        d.line(x, y - arm, x, y - gap, colour, th)
        d.line(x, y + arm, x, y + gap, colour, th)
    elif kind == "hline":
        y = as_int(value)
        if y > 0 and rows > y * scale:
            ys = d.sc(y - dy)
            cv2.line(img, (0, ys), (cols, ys), colour, th, cv2.LINE_8, 0)
    elif kind == "vline":
        x = as_int(value)
        if x > 0 and cols > x * scale:
            xs = d.sc(x)
            cv2.line(img, (xs, 0), (xs, rows), colour, th, cv2.LINE_8, 0)
    elif kind == "triangle":
        x, y = as_int(value, "x") - dx, as_int(value, "y") - dy
        w, h = item["halfWidth"], item["height"]
        d.line(x, y, x - w, y - h, colour, th)
        d.line(x - w, y - h, x + w, y - h, colour, th)
        d.line(x + w, y - h, x, y, colour, th)
    elif kind == "rect":
        d.rect(as_int(value, "x") - dx, as_int(value, "y") - dy, as_int(value, "w"), as_int(value, "h"), colour, th)
    elif kind == "text":
        text = value if isinstance(value, str) else ""
        if not text:
            return
        if th > 0:
            bs, be = item["barStart"], item["barEnd"]
            fx = lambda v: v + cols if v < 0 else v
            fy = lambda v: v + rows if v < 0 else v
            d.line(fx(bs[0]), fy(bs[1]), fx(be[0]), fy(be[1]), colour, th)
        ox, oy = d.sc(item["origin"][0]), d.sc(item["origin"][1])
        if ox < 0:
            ox += cols
        if oy < 0:
            oy += rows
        cv2.putText(img, text, (ox, oy), item["fontFace"], item["fontScale"] * scale, tuple(item["textColour"]),
                    item["textThickness"], cv2.LINE_8, False)
    elif kind == "polygon":
        verts = [(as_int(v, "x"), as_int(v, "y")) for v in value]
        if not verts:
            return
        for x, y in verts:
            if not (x >= 0 and y >= 0 and x * scale < cols and y * scale < rows):
                return
        d.polygon([(x - dx, y - dy) for x, y in verts], colour, th)
    elif kind == "wheels":
        for w in (value if isinstance(value, list) else []):
            size = as_int(w, "size")
            left = as_int(w, "x") - c_div(size, 2)
            top = as_int(w, "y") - c_div(size, 2)
            col = wheel_colour(as_int(w, "type"))
            d.rect(left, top, size, size, col, 1)
            if w.get("rejected", False):
                d.line(left, top, left + size, top + size, col, 1)
                d.line(left + size, top, left, top + size, col, 1)
    elif kind == "shield":
        draw_shield(d, item, value, dx, dy)
    else:
        raise ValueError(kind)


def main():
    request = json.load(sys.stdin)
    bases = {}
    for name, base in request["bases"].items():
        bases[name] = np.fromfile(base["path"], dtype=np.uint8).reshape(base["rows"], base["cols"], 3)
    for index, case in enumerate(request["cases"]):
        img = bases[case["base"]].copy()
        for _ in range(case.get("repeat", 1)):
            draw_item(img, case)
        img.tofile("%s/%d.bin" % (request["outDir"], index))
    print("done")


if __name__ == "__main__":
    main()
