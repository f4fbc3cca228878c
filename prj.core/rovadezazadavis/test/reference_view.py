#!/usr/bin/python3
"""Reference renderer of the visualizer's main and shield views, from the rendering rules with numpy
and cv2.

Reads JSON on standard input: "views", each with "frame" (raw grey bytes, "rows" x "cols"),
"scale", an optional "mask" (raw bytes of its "w" x "h" source rectangle at "x", "y" of the frame),
an optional "region" ("x", "y", "w", "h" of the scaled frame that the view shows, as the shield
view does) and "variants" (each a list of item cases as reference_items.py draws them, in drawing
order); and "outDir". Writes variant i of view v as raw BGR bytes to <outDir>/<v>-<i>.bin and prints
"done".
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_items  # noqa: E402


def scale_axis(img, size, axis):
    """Scales one axis by the scaler's rules. Shrinking is the box rule: every source line goes
    whole to the target line holding its centre (a centre on a boundary to the later one); means
    round half up. Growing takes the source line holding each target line's centre."""
    src = img.shape[axis]
    if size == src:
        return img
    if size > src:
        return np.take(img, ((2 * np.arange(size) + 1) * src) // (2 * size), axis=axis)
    target = ((2 * np.arange(src) + 1) * size) // (2 * src)
    sums = np.zeros((size, img.shape[1 - axis]) if axis == 0 else (img.shape[0], size), dtype=np.int64)
    counts = np.bincount(target, minlength=size)
    if axis == 0:
        np.add.at(sums, target, img.astype(np.int64))
        return ((2 * sums + counts[:, None]) // (2 * counts[:, None])).astype(np.uint8)
    np.add.at(sums.T, target, img.T.astype(np.int64))
    return ((2 * sums + counts[None, :]) // (2 * counts[None, :])).astype(np.uint8)


def scale_image(img, cols, rows):
    """Rows first, then columns; equal sizes are copied."""
    return scale_axis(scale_axis(img, rows, 0), cols, 1)


def base_view(request):
    frame = np.fromfile(request["frame"], dtype=np.uint8).reshape(request["rows"], request["cols"])
    scale = request["scale"]
    grey = scale_image(frame, int(request["cols"] * scale + 0.5), int(request["rows"] * scale + 0.5))
    view = np.dstack([grey, grey, grey])
    mask = request.get("mask")
    if mask:
        # The mask is scaled to its region of the view; where it is 0 the green
        # and red channels are halved, so the background turns bluish.
        m = np.fromfile(mask["path"], dtype=np.uint8).reshape(mask["h"], mask["w"])
        x, y = int(mask["x"] * scale), int(mask["y"] * scale)
        w, h = int(mask["w"] * scale), int(mask["h"] * scale)
        m = scale_image(m, w, h)
        region = view[y:y + h, x:x + w]
        zero = m == 0
        region[..., 1][zero] //= 2
        region[..., 2][zero] //= 2
    return view


def main():
    request = json.load(sys.stdin)
    for number, view in enumerate(request["views"]):
        base = base_view(view)
        region = view.get("region")
        if region:
            base = base[region["y"]:region["y"] + region["h"], region["x"]:region["x"] + region["w"]]
        for index, cases in enumerate(view["variants"]):
            img = base.copy()
            for case in cases:
                reference_items.draw_item(img, case)
            img.tofile("%s/%d-%d.bin" % (request["outDir"], number, index))
    print("done")


if __name__ == "__main__":
    main()
