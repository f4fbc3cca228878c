#!/usr/bin/python3
"""The live view of irisbench drawn again from its frame, and found in a screenshot.

    live_view.py SHOT.xwd FRAME.tif zone X Y WIDTH HEIGHT AVERAGE_ZONE_X Y WIDTH HEIGHT IRIS
        the view with the zone rectangle (display coordinates) and its label; the label's average
        is the mean of the camera zone AVERAGE_ZONE (camera coordinates) of the frame
    live_view.py SHOT.xwd FRAME.tif cross X Y
        the view while a zone is picked, with the first point's crosses
    live_view.py FRAME.tif mean X Y WIDTH HEIGHT
        the mean of a camera zone of the frame, rounded half up

The view is found by exact search: every byte of the drawn view must equal the screenshot's
pixels at one place. Prints JSON: {"found": bool, "x": ..., "y": ...} or {"mean": ...}.
"""

import json
import subprocess
import sys

import cv2
import numpy


def read_gray(path):
    """The 8-bit frame of a TIFF, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(height, width)


def read_screen(path):
    """The screenshot as rows of RGB bytes."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(height, width, 3)


def zone_mean(frame, x, y, width, height):
    zone = frame[y:y + height, x:x + width].astype(numpy.float64)
    return int(numpy.floor(zone.mean() + 0.5))


def view(frame):
    return numpy.ascontiguousarray(cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR).transpose(1, 0, 2))


def find(screen, drawn):
    """The top-left corner of `drawn` (BGR) in `screen` (RGB), or None."""
    rgb = drawn[:, :, ::-1]
    height, width = rgb.shape[:2]
    first = rgb[0].tobytes()
    for y in range(screen.shape[0] - height + 1):
        row = screen[y].tobytes()
        at = row.find(first)
        while at >= 0:
            if at % 3 == 0:
                x = at // 3
                if x + width <= screen.shape[1] and numpy.array_equal(screen[y:y + height, x:x + width], rgb):
                    return x, y
            at = row.find(first, at + 1)
    return None


def main():
    args = sys.argv[1:]
    if len(args) >= 2 and args[1] == "mean":
        frame = read_gray(args[0])
        print(json.dumps({"mean": zone_mean(frame, *(int(v) for v in args[2:6]))}))
        return
    screen = read_screen(args[0])
    frame = read_gray(args[1])
    image = view(frame)
    green = (0, 255, 0)
    black = (0, 0, 0)
    if args[2] == "zone":
        x, y, width, height = (int(v) for v in args[3:7])
        average = zone_mean(frame, *(int(v) for v in args[7:11]))
        iris = float(args[11])
        cv2.rectangle(image, (x, y, width, height), green, 1, cv2.LINE_8)
        cv2.rectangle(image, (x, y), (x + 109, y + 30), green, cv2.FILLED, cv2.LINE_8)
        cv2.putText(image, "average: %d" % average, (x + 1, y + 13), cv2.FONT_HERSHEY_PLAIN, 1.0, black, 1,
                    cv2.LINE_8)
        cv2.putText(image, "iris: %.2f" % iris, (x + 1, y + 28), cv2.FONT_HERSHEY_PLAIN, 1.0, black, 1, cv2.LINE_8)
    elif args[2] == "cross":
        x, y = int(args[3]), int(args[4])
        for arm, colour in ((5, black), (3, green)):
            cv2.line(image, (x - arm, y), (x + arm, y), colour, 1, cv2.LINE_8)
            cv2.line(image, (x, y - arm), (x, y + arm), colour, 1, cv2.LINE_8)
        cv2.line(image, (x, y), (x, y), black, 1, cv2.LINE_8)
    else:
        raise SystemExit(__doc__)
    found = find(screen, image)
    print(json.dumps({"found": found is not None, "x": found[0] if found else -1, "y": found[1] if found else -1}))


if __name__ == "__main__":
    main()
