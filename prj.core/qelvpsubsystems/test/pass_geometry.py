"""The side camera's forward model, written from the calibration's formulas: the height of an
image row on the vehicle plane, the speed of a pixel speed and the length of a pixel distance
along the wheel row. No clamping: the pass generator's rows are checked against the pure model."""
import math


class Calibration:
    def __init__(self, image_height, y_horizon, mm_per_px, pattern_distance, camera_height, wheel_row):
        self.image_height = image_height
        self.y_horizon = y_horizon
        self.mm_per_px = mm_per_px
        self.pattern_distance = pattern_distance
        self.camera_height = camera_height
        self.wheel_row = wheel_row

    @classmethod
    def parse(cls, words):
        h, horizon, mm, pd, cam, wheel = (float(w) for w in words)
        return cls(h, horizon, mm, pd, cam, wheel)

    def angle(self, row):
        return math.atan((row - 0.5 * self.image_height) * self.mm_per_px / self.pattern_distance)

    def d_bottom(self):
        return 1.0 / math.tan(self.angle(self.wheel_row) - self.angle(self.y_horizon))

    def height(self, row):
        return (math.tan(self.angle(self.y_horizon) - self.angle(row)) * self.d_bottom() + 1.0) * self.camera_height

    def speed_kmh(self, px_per_frame):
        return (self.d_bottom() * self.camera_height / self.pattern_distance * self.mm_per_px * px_per_frame
                * 40 * 3600 / 1000)

    def distance_m(self, px):
        theta_d = math.atan(0.5 * px * self.mm_per_px / self.pattern_distance)
        wheel_angle = self.angle(self.wheel_row) - self.angle(self.y_horizon)
        return self.camera_height / math.tan(wheel_angle) * 2 * math.tan(theta_d)

    def half_row_height(self, row):
        """The largest height change of half a row either way around `row`."""
        h = self.height(row)
        return max(abs(self.height(row - 0.5) - h), abs(self.height(row + 0.5) - h))
