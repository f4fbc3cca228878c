#!/bin/sh
# The demo lane's direction-change command: a real lane restarts its programs for the new
# direction; here the request is only recorded, one line per call.
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) direction change to $1" >> "${LANE_DIRECTION_LOG:-direction-changes.log}"
