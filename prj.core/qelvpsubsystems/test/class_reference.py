"""An independent class decision: the class table read with xml.etree, the first row whose
criteria all hold, applied to the pass generator's metric truth.

Input: "table <path>", "calibration H y-horizon mm-per-px pattern-distance camera-height wheel-row",
then one line per pass "<axles> <height m> <fa height m> <top row> <fa top row>" (exact rows).
Output per pass: "<classes> <half-row height at the top> <half-row height at the first axle>",
<classes> being the class of the truth, or, when a height lies within half a row's height of a
bound, every class the heights half a row up or down give (comma-separated, the truth's first)."""
import sys
import xml.etree.ElementTree as ET

from pass_geometry import Calibration

INT_MAX = 2147483647
DBL_MAX = sys.float_info.max


def number(element, name, default, kind):
    text = element.get(name)
    if text is None or text == "":
        return default
    try:
        return kind(text)
    except ValueError:
        return default


class Row:
    def __init__(self, element):
        self.id = number(element, "id", -2, int)
        self.axles = None
        if element.get("axles-from") is not None or element.get("axles-to") is not None:
            self.axles = (number(element, "axles-from", 0, int), number(element, "axles-to", INT_MAX, int))
        self.height = self.range(element, "height")
        self.fa_height = self.range(element, "fa-height")

    @staticmethod
    def range(element, name):
        if element.get(name + "-from") is None and element.get(name + "-to") is None:
            return None
        return (number(element, name + "-from", 0.0, float), number(element, name + "-to", DBL_MAX, float))

    def matches(self, axles, height, fa_height):
        def inside(bounds, value):
            return bounds is None or (bounds[0] <= value < bounds[1])
        return inside(self.axles, axles) and inside(self.height, height) and inside(self.fa_height, fa_height)


def classify(rows, axles, height, fa_height):
    for row in rows:
        if row.matches(axles, height, fa_height):
            return row.id
    return max([1] + [row.id + 1 for row in rows])


def main():
    rows, calibration = [], None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "table":
            root = ET.parse(words[1]).getroot()
            rows = [Row(element) for element in root if element.tag == "class"]
        elif words[0] == "calibration":
            calibration = Calibration.parse(words[1:])
        else:
            axles = int(words[0])
            height, fa_height, top_row, fa_row = (float(w) for w in words[1:])
            half_top = calibration.half_row_height(top_row)
            half_fa = calibration.half_row_height(fa_row)
            classes = [classify(rows, axles, height, fa_height)]
            for dh in (-half_top, 0.0, half_top):
                for dfa in (-half_fa, 0.0, half_fa):
                    c = classify(rows, axles, height + dh, fa_height + dfa)
                    if c not in classes:
                        classes.append(c)
            print("%s %.9g %.9g" % (",".join(str(c) for c in classes), half_top, half_fa))


main()
