"""Apparent sun positions from PyEphem, for the solar model's cross-check.

Reads lines "year month day hours latitude longitude" (hours of UTC from midnight of that date,
possibly outside 0..24; degrees north and east) and writes "azimuth elevation" in degrees per
line. Refraction is off (pressure 0), as in the model.
"""

import math
import sys

try:
    import ephem
except ImportError:
    sys.stderr.write("PyEphem is missing: install python3-ephem (scripts/install-deps)\n")
    sys.exit(2)


def main():
    observer = ephem.Observer()
    observer.pressure = 0
    observer.elevation = 0
    sun = ephem.Sun()
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        year, month, day = int(f[0]), int(f[1]), int(f[2])
        hours, latitude, longitude = float(f[3]), f[4], f[5]
        observer.lat = latitude  # text: degrees
        observer.lon = longitude
        observer.date = ephem.Date((year, month, day)) + hours * ephem.hour
        sun.compute(observer)
        out.append("%r %r" % (math.degrees(sun.az), math.degrees(sun.alt)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
