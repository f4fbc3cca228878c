# Reference values of the calibration geometry in numpy float64: reads one case a line, "H
# yHorizon mmPerPx patternDistance cameraHeight minHeight maxHeight minYWheels offset cutoff
# yWheels yTop speedPxPerFrame distancePx lineB p1x p2x", and prints the height, the speed in km/h,
# the axle distance and the vertical-plane distance, each as %.17g.
import sys

import numpy as np

FRAMES_PER_SECOND = 40.0

for line in sys.stdin:
    v = line.split()
    if not v:
        continue
    H, y_horizon, mm_per_px, pattern, camera, min_h, max_h = (np.float64(x) for x in v[:7])
    min_yw, offset, cutoff, y_wheels, y_top = (int(x) for x in v[7:12])
    speed, distance_px, line_b = (np.float64(x) for x in v[12:15])
    p1x, p2x = int(v[15]), int(v[16])

    def angle(y):
        return np.arctan(((np.float64(y) - 0.5 * H) * mm_per_px) / pattern)

    theta_h = angle(y_horizon)
    yw = np.float64(max(y_wheels, min_yw) + offset)
    d_bottom = 1.0 / np.tan(angle(yw) - theta_h)
    h = (np.tan(theta_h - angle(y_top)) * d_bottom + 1.0) * camera
    h = min(max_h, max(h, min_h))
    if y_top <= cutoff:
        h = max_h
    # The plane's distance is in camera heights: the speed is scaled by the camera height.
    kmh = d_bottom * camera / pattern * mm_per_px * speed * FRAMES_PER_SECOND * 3600.0 / 1000.0
    if kmh * speed < 0:
        kmh = -kmh
    theta_w = angle(y_wheels)
    theta_d = np.arctan((0.5 * distance_px * mm_per_px) / pattern)
    dist = camera / np.tan(theta_w - theta_h) * 2.0 * np.tan(theta_d)
    y_top_plane = line_b - abs(p1x - p2x)
    measure = (np.tan(theta_h - angle(y_top_plane)) / np.tan(angle(line_b) - theta_h) + 1.0) * camera
    print("%.17g %.17g %.17g %.17g" % (h, kmh, dist, measure))
