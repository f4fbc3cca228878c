"""Independent model of the astronomical switching strategy, written from its formulas.

Double precision in the formulas' own order of operations, so that the C++ strategy must agree
to the bit. Reads cases from standard input, one per line:

    year month day latitude longitude greenwich_time_diff lane_azimuth mode switching_elevation night_side

(mode "by_azimuth" or "by_azimuth_and_elevation", night_side "left" or "right") and writes per
case the day table (1440 lines "azimuth elevation" as shortest round-trip reprs) and one line
"schedule <initial> <minute>:<side> ..." with the switch points as minutes of the day.
"""

import datetime
import math
import sys

PI = 3.141592653589793
TABLE_SIZE = 1440
LEFT, RIGHT = "left", "right"


def rad(deg):
    return deg * PI / 180.0


def deg(r):
    return r * 180.0 / PI


def asin(x):
    # The C library answers NaN outside the domain; Python raises.
    return math.asin(x) if -1.0 <= x <= 1.0 else math.nan


def acos(x):
    return math.acos(x) if -1.0 <= x <= 1.0 else math.nan


def other(side):
    return RIGHT if side == LEFT else LEFT


def sun_table(date, latitude, longitude, gtd):
    n = float((date - datetime.date(1980, 1, 1)).days + 1)
    d = math.fmod(n * 0.9856473320990837, 360.0)
    if d < 0.0:
        d += 360.0
    m = d + 278.8354 - 282.596403
    lam = math.fmod(1.9157416837994206 * math.sin(rad(m)) + d + 278.8354, 360.0)
    if lam < 0.0:
        lam += 360.0
    delta = asin(0.39781867566908036 * math.sin(rad(lam)))
    y = 0.9174640599439844 * math.sin(rad(lam))
    x = math.cos(rad(lam))
    if x == 0.0:
        alpha = 90.0 if y > 0.0 else 270.0
    elif y == 0.0:
        alpha = 0.0 if x > 0.0 else 180.0
    else:
        alpha = deg(math.atan(y / x))
        if x > 0.0 and y > 0.0:
            low, high = 0.0, 90.0
        elif x < 0.0 and y > 0.0:
            low, high = 90.0, 180.0
        elif x < 0.0 and y < 0.0:
            low, high = 180.0, 270.0
        else:
            low, high = 270.0, 360.0
        while alpha < low:
            alpha += 180.0
        while alpha > high:
            alpha -= 180.0
    doy = date.timetuple().tm_yday
    table = []
    for i in range(TABLE_SIZE):
        t = i * 24.0 / TABLE_SIZE
        lst = math.fmod(0.0657098244 * doy + 6.62 + 1.00273791 * (t - gtd) + longitude / 15.0, 24.0)
        if lst < 0.0:
            lst += 24.0
        h = 15.0 * lst - alpha
        s = math.cos(rad(latitude)) * math.cos(delta) * math.cos(rad(h)) + math.sin(rad(latitude)) * math.sin(delta)
        e = deg(asin(s))
        a = deg(acos((math.sin(delta) - s * math.sin(rad(latitude))) / (math.cos(rad(e)) * math.cos(rad(latitude)))))
        table.append((360.0 - a if math.sin(rad(h)) > 0.0 else a, e))
    return table


def azimuth_match(table, azimuth):
    best, best_d, start = 0, 360.0, None
    for i, (az, _) in enumerate(table):
        dist = abs(az - azimuth)
        if dist < 1.0:
            if start is None:
                start = i
        elif dist >= 1.0 and start is not None:
            return int((start + i) * 0.5 + 0.5)
        if dist < best_d:
            best, best_d = i, dist
    return start if start is not None else best


def elevation_match(table, elevation, begin, end):
    best, best_d = 0, 90.0
    for i in range(begin, end):
        dist = abs(table[i][1] - elevation)
        if dist < best_d:
            best, best_d = i, dist
    return best


def azimuth_side(i, p, q):
    if p < q:
        return RIGHT if p <= i < q else LEFT
    return LEFT if q <= i < p else RIGHT


def minute(index):
    h = index * 24.0 / TABLE_SIZE
    return int(h) * 60 + min(int((h - math.floor(h)) * 60.0 + 0.5), 59)


def schedule(table, latitude, lane, mode, sw, night):
    a = azimuth_match(table, lane)
    b = azimuth_match(table, math.fmod(180.0 + lane, 360.0))
    p, q = (a, b) if latitude >= 0.0 else (b, a)

    def by_azimuth():
        return (RIGHT if p > q else LEFT), [(q, LEFT), (p, RIGHT)]

    if mode == "by_azimuth":
        initial, points = by_azimuth()
    else:
        n = len(table)
        noon = elevation_match(table, 90.0, 0, n)
        midnight = elevation_match(table, -90.0, 0, n)
        noon_side = azimuth_side(noon, p, q)
        midnight_side = azimuth_side(midnight, p, q)

        def closer(i, j):
            return i if abs(table[i][1] - sw) < abs(table[j][1] - sw) else j

        if noon <= midnight:
            set_ = elevation_match(table, sw, noon, midnight)
            rise = closer(elevation_match(table, sw, 0, noon), elevation_match(table, sw, midnight, n))
        else:
            rise = elevation_match(table, sw, midnight, noon)
            set_ = closer(elevation_match(table, sw, 0, midnight), elevation_match(table, sw, noon, n))
        day = other(night)
        ep, eq = table[p][1], table[q][1]

        def near(i, j):
            return abs(i - j) <= 4

        if ep < sw and eq < sw:
            points = []
            if noon_side == night:
                initial = night
            else:
                initial = day if (set_ < rise and rise - set_ > 5) else night
                if abs(rise - set_) > 5:
                    points = [(rise, day), (set_, night)]
        elif ep > sw and eq > sw:
            if midnight_side == night:
                initial, points = by_azimuth()
            else:
                cands = [[q, LEFT, RIGHT, True], [p, RIGHT, LEFT, True], [rise, day, night, True], [set_, night, day, True]]
                for i, j in ((2, 0), (2, 1), (3, 0), (3, 1)):
                    if cands[i][3] and cands[j][3] and near(cands[i][0], cands[j][0]):
                        cands[i][3] = cands[j][3] = False
                kept = [c for c in cands if c[3]]
                initial = night
                if kept:
                    initial = min(kept, key=lambda c: c[0])[2]
                points = [(c[0], c[1]) for c in kept]
        else:
            if ep < sw <= eq:
                x, u = q, LEFT
            else:
                x, u = p, RIGHT
            y = rise if u == night else set_
            o = other(u)
            if near(y, x):
                initial, points = night, []
            else:
                points = [(y, o), (x, u)]
                initial = u if y <= x else o
    points = sorted(((minute(i), side) for i, side in points), key=lambda pt: pt[0])
    return initial, points


def main():
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        date = datetime.date(int(f[0]), int(f[1]), int(f[2]))
        latitude, longitude, gtd, lane = (float(v) for v in f[3:7])
        mode, sw, night = f[7], float(f[8]), f[9]
        table = sun_table(date, latitude, longitude, gtd)
        out.extend("%r %r" % entry for entry in table)
        initial, points = schedule(table, latitude, lane, mode, sw, night)
        out.append(" ".join(["schedule", initial] + ["%d:%s" % pt for pt in points]))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
