#!/usr/bin/python3
"""A model of the camera stand-in and of irisbench's check and searches, written from their
descriptions, to check the tool's transcript line for line.

    iris_model.py SETUP.json ENTRY...
    iris_model.py SETUP.json --averages GAIN BOOST EXPOSURE_MS

SETUP.json is the stand-in's set-up file (one camera, a still scene of one or two grey levels,
no noise). ENTRY is a menu entry: 1 (check), 2 (full interval search), 3 (quick interval
search), 4 (opening value search). The model runs them in one session in extended console mode,
with every wait of the tool taken on the stand-in's lock-step clock, and prints one JSON object:
  "out": the standard output of each entry (from the empty line after the selection on),
  "err": the standard error of the whole session,
  "results": each entry's answer (code and values),
  "margin": the smallest distance, in grey levels, between a measured mean and a level it was
            compared with (the relative derivatives' distance is reported apart as
            "derivativeMargin").
"""

import json
import math
import sys

import numpy

PERIOD_CHECK_OPEN = 60.0
PERIOD_CHECK_CLOSED = 30.0
STEPS = (0.1, 0.03, 0.01)
THRESHOLDS = (0.05, 1.0 / 30.0, 0.025)
INTERVAL_WAITS = (1000, 1000, 7000)
OPENING_WAITS = (1000, 1000, 4000)
ZONE = (400, 140, 300, 200)  # x, y, width, height in camera coordinates


def ms_to_ns(ms):
    # llround: halves away from zero
    value = ms * 1e6
    return int(math.floor(value + 0.5)) if value >= 0 else -int(math.floor(-value + 0.5))


class Exposure:
    def __init__(self, exposure_ms=10.0, gain=0, boost=0, gamma=100):
        self.exposure_ms = exposure_ms
        self.gain = gain
        self.boost = boost
        self.gamma = gamma

    def copy(self):
        return Exposure(self.exposure_ms, self.gain, self.boost, self.gamma)


class StandIn:
    """The stand-in camera in lock-step: frames only inside waits, one period apart."""

    def __init__(self, camera):
        source = camera.get("source", {})
        if source.get("kind") != "levels":
            raise SystemExit("the model knows the scene kind \"levels\" only")
        levels = source["levels"]
        self.levels = (levels[0], levels[1] if len(levels) > 1 else levels[0])
        self.split = source.get("splitColumn", 0) if len(levels) > 1 else 0
        self.width = camera.get("width", 752)
        self.height = camera.get("height", 480)
        model = camera.get("model", {})
        self.light = float(model.get("light", 1.0))
        self.sensitivity = float(model.get("sensitivity", 0.032))
        self.max_gain_factor = float(model.get("maxGainFactor", 4.0))
        self.boost_gain = float(model.get("boostGain", 2.0))
        self.min_transmission = float(model.get("minTransmission", 0.02))
        if float(model.get("noiseSigma", 1.0)) != 0:
            raise SystemExit("the model has no noise: set model.noiseSigma to 0")
        self.latency = int(model.get("latencyFrames", 1))
        self.min_exposure = float(model.get("minExposureMs", 0.01))
        iris = camera.get("iris", {})
        self.open_threshold = float(iris.get("openThreshold", 0.55))
        self.close_threshold = float(iris.get("closeThreshold", 0.45))
        self.iris_speed = float(iris.get("irisSpeed", 2.0))
        self.aperture = min(max(float(iris.get("aperture", 1.0)), 0.0), 1.0)
        self.fps = float(camera.get("fps", 40.0))  # until the tool sets 40
        self.now = 0
        self.next_frame = 1
        self.next_due = 0
        self.iris_updated = 0
        self.pwm = False
        self.duty = 0.0
        self.held = Exposure()
        self.effective = Exposure()
        self.pending = []
        self.zone_pixels = self.blank_zone()

    def blank_zone(self):
        return (0, 0)

    def period(self):
        return ms_to_ns(1000.0 / self.fps)

    def update_iris(self, t):
        if t <= self.iris_updated:
            return
        seconds = float(t - self.iris_updated) * 1e-9
        self.iris_updated = t
        if not self.pwm:
            return
        control = 1.0 - self.duty
        if control > self.open_threshold:
            self.aperture += self.iris_speed * (control - self.open_threshold) * seconds
        elif control < self.close_threshold:
            self.aperture -= self.iris_speed * (self.close_threshold - control) * seconds
        self.aperture = min(max(self.aperture, 0.0), 1.0)

    def held_changed(self):
        following = self.pending[-1][1] if self.pending else self.effective
        following = following.copy()
        following.exposure_ms = self.held.exposure_ms
        following.gain = self.held.gain
        following.boost = self.held.boost
        following.gamma = self.held.gamma
        self.pending.append((self.next_frame + max(self.latency, 0), following))

    # The SDK calls the tool makes.
    def connect(self):
        self.fps = 40.0
        self.held.gamma = 160
        self.held_changed()
        self.set_gain(50)
        self.set_boost(0)
        self.set_exposure(10.0)
        self.next_due = self.now + self.period()
        self.update_iris(self.now)
        self.pwm = True
        self.set_duty(0.0)

    def set_gain(self, gain):
        self.held.gain = gain
        self.held_changed()

    def set_boost(self, boost):
        self.held.boost = boost
        self.held_changed()

    def set_exposure(self, ms):
        self.held.exposure_ms = min(max(ms, self.min_exposure), 1000.0 / self.fps)
        self.held_changed()

    def set_duty(self, duty):
        self.update_iris(self.now)
        self.duty = duty

    def level_value(self, level, exposure):
        gain_factor = 1.0 + (self.max_gain_factor - 1.0) * exposure.gain / 100.0
        boost_factor = self.boost_gain if exposure.boost != 0 else 1.0
        transmission = self.min_transmission + (1.0 - self.min_transmission) * self.aperture * self.aperture
        scale = self.light * exposure.exposure_ms * gain_factor * boost_factor * transmission * self.sensitivity
        power = 100.0 / max(exposure.gamma, 1)
        signal = level / 255.0 * scale
        if signal >= 1.0:
            return 255
        value = numpy.float32(0.0) if signal <= 0.0 else numpy.float32(255.0 * math.pow(signal, power))
        if value <= numpy.float32(0.0):
            return 0
        if value >= numpy.float32(254.5):
            return 255
        return int(value + numpy.float32(0.5))

    def wait_frame(self):
        frame = self.next_frame
        due = self.next_due
        self.now = max(self.now, due)
        self.next_frame += 1
        self.next_due = due + self.period()
        self.update_iris(due)
        while self.pending and self.pending[0][0] <= frame:
            self.effective = self.pending.pop(0)[1]
        self.zone_pixels = (self.level_value(self.levels[0], self.effective),
                            self.level_value(self.levels[1], self.effective))

    def zone_average(self):
        x, _, width, _ = ZONE
        first = min(max(self.split - x, 0), width)
        second = width - first
        a, b = self.zone_pixels
        # the zone's mean, rounded half up, in whole numbers: floor((first a + second b) / width + 1/2)
        return (2 * (first * a + second * b) + width) // (2 * width)


class Tool:
    """irisbench in extended console mode on a lock-step clock."""

    def __init__(self, camera):
        self.cam = camera
        self.out = []
        self.err = []
        self.gain = 50
        self.boost = 0
        self.exposure = 10.0
        self.check_passed = False
        self.open_average = 0.0
        self.closed_average = 0.0
        self.margin = math.inf
        self.derivative_margin = math.inf

    def line(self, text):
        self.out.append(text + "\n")

    def error(self, text):
        self.err.append("ERROR: " + text + "\n")

    def warning(self, text):
        self.err.append("WARNING: " + text + "\n")

    def compared(self, mean, level):
        self.margin = min(self.margin, abs(mean - level))

    def sleep(self, ms):
        end = self.cam.now + ms * 1000000
        while self.cam.now < end:
            self.cam.wait_frame()

    def mean(self, count):
        total = 0.0
        for _ in range(count):
            self.cam.wait_frame()
            total += self.cam.zone_average()
        return total / count

    def set_iris(self, value):
        self.cam.set_duty(1.0 - value)

    def set_gain(self, gain):
        self.gain = gain
        self.cam.set_gain(gain)

    def set_exposure(self, ms):
        self.exposure = ms
        self.cam.set_exposure(ms)

    def more_light(self):
        if self.gain < 100:
            self.set_gain(min(self.gain + 4, 100))
            return True
        if self.boost != 0:
            if self.exposure >= 24.0:
                return False
            self.set_exposure(min(self.exposure * 1.05, 24.0))
            return True
        self.boost = 1
        self.cam.set_boost(1)
        self.set_gain(50)
        return True

    def less_light(self):
        if self.exposure > 0.1:
            self.set_exposure(max(self.exposure / 1.05, 0.1))
            return True
        if self.gain > 0:
            self.set_gain(max(self.gain - 4, 0))
            return True
        if self.boost != 0:
            self.boost = 0
            self.cam.set_boost(0)
            self.set_gain(15)
            return True
        return False

    def adjust(self, target):
        while True:
            mean = self.mean(5)
            self.compared(mean, target - 5)
            if not target > mean + 5:
                break
            if not self.more_light():
                return -4
        while True:
            mean = self.mean(5)
            self.compared(mean, target + 5)
            if not target < mean - 5:
                break
            if not self.less_light():
                return -4
        return 0

    def check(self):
        self.line("opening iris, waiting...")
        self.set_iris(1.0)
        self.sleep(4000)
        self.line("adjusting camera parameters...")
        if self.adjust(200) != 0:
            self.warning("can't adjust camera parameters")
        self.open_average = self.mean(5)
        self.line("frame average with full opened iris: %.2f" % self.open_average)
        self.compared(self.open_average, PERIOD_CHECK_OPEN)
        if self.open_average < PERIOD_CHECK_OPEN:
            self.error("average frame value with full opened iris is too low")
            return -4
        self.line("closing iris, waiting...")
        self.set_iris(0.0)
        self.sleep(4000)
        self.closed_average = self.mean(5)
        self.line("frame average with full closed iris: %.2f" % self.closed_average)
        self.compared(self.closed_average, PERIOD_CHECK_CLOSED)
        if self.closed_average > PERIOD_CHECK_CLOSED:
            self.error("average frame value with full closed iris is too high")
            return -4
        self.check_passed = True
        return 0

    def derivative(self, wait):
        end = self.cam.now + wait * 1000000
        previous = float(self.cam.zone_average())
        count = 1
        total = 0.0
        while self.cam.now < end:
            self.cam.wait_frame()
            current = float(self.cam.zone_average())
            count += 1
            total += current - previous
            previous = current
        return 40.0 / count * total

    def try_iris(self, what, value, wait):
        self.line("trying %s value = %.2f, waiting..." % (what, value))
        self.set_iris(value)
        self.sleep(1000)
        relative = self.derivative(wait) / self.open_average
        self.line("  relative derivative = %.2f" % relative)
        average = self.mean(5)
        self.line("  frame average = %.2f" % average)
        return relative, average

    def opening_pass(self, interval, step, threshold, target, wait):
        self.line("closing iris, waiting...")
        self.set_iris(0.0)
        self.sleep(4000)
        lo, hi = interval
        v = lo
        while True:
            last = hi - v < 0.001
            tried = hi if last else v
            relative, average = self.try_iris("opening", tried, wait)
            self.derivative_margin = min(self.derivative_margin, abs(relative - threshold))
            self.compared(average, target)
            if relative > threshold or average > target:
                return 0, tried
            if last:
                self.warning("can't find opening value in interval (%.2f - %.2f)" % (lo, hi))
                return -4, None
            v = tried + step

    def closing_pass(self, interval, step, target, wait):
        self.line("opening iris, waiting...")
        self.set_iris(1.0)
        self.sleep(4000)
        lo, hi = interval
        v = hi
        while True:
            last = v - lo < 0.001
            tried = lo if last else v
            _, average = self.try_iris("closing", tried, wait)
            self.compared(average, target)
            if average < target:
                return 0, tried
            if last:
                self.warning("can't find closing value in interval (%.2f - %.2f)" % (lo, hi))
                return -4, None
            v = tried - step

    def start_search(self, lo, hi):
        if not self.check_passed:
            self.check()
        if not (lo <= hi) or not (lo >= 0) or not (hi <= 1):
            return -1, 0
        if self.open_average < PERIOD_CHECK_OPEN or self.closed_average > PERIOD_CHECK_CLOSED:
            self.error("full opened average or full closed average is invalid")
            return -7, 0
        return 0, 1 if hi - lo < 0.401 else 0

    def opening_passes(self, lo, hi, first, waits):
        target = self.closed_average + (self.open_average - self.closed_average) * 0.5
        interval = (lo, hi)
        opening = None
        for i in range(first, 3):
            self.line("step = %.2f, wait = %d ms" % (STEPS[i], waits[i]))
            code, opening = self.opening_pass(interval, STEPS[i], THRESHOLDS[i], target, waits[i])
            if code != 0:
                return -4, None
            interval = (max(interval[0], opening - 2 * STEPS[i]), opening)
        return 0, opening

    def search_opening(self, lo, hi):
        code, first = self.start_search(lo, hi)
        if code != 0:
            return code, None
        return self.opening_passes(lo, hi, first, OPENING_WAITS)

    def search_interval(self, lo, hi):
        code, first = self.start_search(lo, hi)
        if code != 0:
            return code, None
        code, opening = self.opening_passes(lo, hi, first, INTERVAL_WAITS)
        if code != 0:
            return code, None
        target = self.closed_average + (self.open_average - self.closed_average) * 2 / 3
        interval = (lo, opening)
        closing = None
        for i in range(1 if opening - lo < 0.401 else 0, 3):
            self.line("step = %.2f, wait = %d ms" % (STEPS[i], INTERVAL_WAITS[i]))
            code, closing = self.closing_pass(interval, STEPS[i], target, INTERVAL_WAITS[i])
            if code != 0:
                return -4, None
            interval = (closing, min(interval[1], closing + 2 * STEPS[i]))
        return 0, (closing, opening)

    def entry(self, number):
        self.line("")
        if number == 1:
            code = self.check()
            return {"code": code}
        if number in (2, 3):
            lo, hi = (0.0, 1.0) if number == 2 else (0.35, 0.65)
            code, found = self.search_interval(lo, hi)
            if code == 0:
                self.out.append("\niris interval: %.2f - %.2f\n" % found)
                return {"code": 0, "closing": found[0], "opening": found[1]}
            return {"code": code}
        if number == 4:
            code, opening = self.search_opening(0.5, 0.7)
            if code == 0:
                self.out.append("\niris opening value: %.2f\n" % opening)
                return {"code": 0, "opening": opening}
            return {"code": code}
        raise SystemExit("the model runs entries 1 to 4")


def averages(camera, gain, boost, exposure_ms):
    """The zone's mean with the lens fully open and fully closed at the tool's gamma and these
    settings, as {"open": ..., "closed": ...}."""
    camera.effective = Exposure(exposure_ms, gain, boost, 160)
    means = {}
    for name, aperture in (("open", 1.0), ("closed", 0.0)):
        camera.aperture = aperture
        camera.zone_pixels = (camera.level_value(camera.levels[0], camera.effective),
                              camera.level_value(camera.levels[1], camera.effective))
        means[name] = camera.zone_average()
    return means


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as setup:
        cameras = json.load(setup)["cameras"]
    if len(cameras) != 1:
        raise SystemExit("the model runs one camera")
    camera = StandIn(cameras[0])
    if sys.argv[2] == "--averages":
        json.dump(averages(camera, int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])), sys.stdout)
        sys.stdout.write("\n")
        return
    camera.connect()
    tool = Tool(camera)
    outputs = []
    results = []
    for word in sys.argv[2:]:
        tool.out = []
        results.append(tool.entry(int(word)))
        outputs.append("".join(tool.out))
    json.dump({"out": outputs, "err": "".join(tool.err), "results": results,
               "margin": tool.margin if math.isfinite(tool.margin) else 1e9,
               "derivativeMargin": tool.derivative_margin if math.isfinite(tool.derivative_margin) else 1e9},
              sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
