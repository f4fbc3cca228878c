"""Checks the pass generator's inverse against the forward model.

Input: a line "calibration H y-horizon mm-per-px pattern-distance camera-height wheel-row", then
lines "height <metres> <exact row>", "speed <km/h> <px per frame>", "distance <metres> <px>".
Output: "rows <largest row error> speed <largest km/h error> distance <largest metre error>", the
row error being the height error over the model's height change per row there."""
import sys

from pass_geometry import Calibration


def main():
    calibration = None
    worst = {"rows": 0.0, "speed": 0.0, "distance": 0.0}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "calibration":
            calibration = Calibration.parse(words[1:])
        elif words[0] == "height":
            truth, row = float(words[1]), float(words[2])
            per_row = abs(calibration.height(row + 0.5) - calibration.height(row - 0.5))
            worst["rows"] = max(worst["rows"], abs(calibration.height(row) - truth) / per_row)
        elif words[0] == "speed":
            worst["speed"] = max(worst["speed"], abs(calibration.speed_kmh(float(words[2])) - float(words[1])))
        elif words[0] == "distance":
            worst["distance"] = max(worst["distance"], abs(calibration.distance_m(float(words[2])) - float(words[1])))
    print("rows %.3e speed %.3e distance %.3e" % (worst["rows"], worst["speed"], worst["distance"]))


main()
