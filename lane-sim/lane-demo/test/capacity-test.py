"""lane-demo --capacity runs its cameras as a lane runs them: a short run of two cameras (the pre and
post cores of one lane) comes up with lanehub and lc-sim, the cameras' passes reach the lane
controller, and capacity.json holds per camera its seat and ENCP sets and per lane the passes
reported against the PassInfos received, none lost, with every process's exit status. Dropped
frames are not judged: they are what the run measures, and a busy machine drops some.

usage: capacity-test.py LANE_DEMO
"""
import json
import os
import subprocess
import sys
import tempfile

# Guards against a hang only: the movie is made first, and lanehub turns the cores on before the
# run's seconds are counted.
HANG_S = 600
# Long enough for the movie's first vehicles to pass the cameras (the first enters at 1 s).
SECONDS = "6"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def check_run(run_dir, run):
    check(run["cameras"] == 2, f"a run of {run['cameras']} cameras, not 2")
    cameras = run["per_camera"]
    check([c["seat"] for c in cameras] == ["pre/left", "post/left"] and [c["lane"] for c in cameras] == [1, 1],
          f"the cameras' seats: {[(c['lane'], c['seat']) for c in cameras]}")
    for number, camera in enumerate(cameras, 1):
        sets = camera["encp_sets"]
        check(sets["sent"] == sets["acknowledged"] + sets["failed"], f"camera {number}'s sets do not add up: {sets}")
        # An enter, an exit and a result a pass.
        check(sets["sent"] >= 3, f"camera {number} sent {sets['sent']} ENCP sets: no pass reported")
        check(camera["exit_status"] == 0, f"camera {number} ended with {camera['exit_status']}")
    check(len(run["lanes"]) == 1, f"{len(run['lanes'])} lanes for two cameras")
    lane = run["lanes"][0]
    check(lane["lanehub_exit_status"] == 0 and lane["lc_sim_exit_status"] == 0,
          f"lanehub ended with {lane['lanehub_exit_status']}, lc-sim with {lane['lc_sim_exit_status']}")
    check(sorted(lane["axes"]) == ["post", "pre"], f"the lane's axes: {sorted(lane['axes'])}")
    for axis, passes in lane["axes"].items():
        check(passes["reported_passes"] >= 1, f"{axis}: no pass reported")
        check(passes["pass_infos"] == passes["reported_passes"] and passes["lost"] == 0,
              f"{axis}: {passes['reported_passes']} passes reported, {passes['pass_infos']} PassInfos received, "
              f"{passes['lost']} lost")
    check(lane["lost"] == 0 and run["lost_passes"] == 0, f"lost passes: {run['lost_passes']}")
    # What the lane controller logged is the count the report gives.
    with open(os.path.join(run_dir, "lane1", "lc-sim.jsonl")) as f:
        infos = [json.loads(line) for line in f if '"PassInfo"' in line]
    check(len(infos) == sum(p["pass_infos"] + p["closed_aborted"] for p in lane["axes"].values()),
          f"lc-sim logged {len(infos)} PassInfos, the report counts others")


def check_lanehub_log(hub_dir):
    """lanehub took each core's events in their cycle, from the cores it knows, none held up."""
    lines = []
    for name in os.listdir(hub_dir):
        if name.startswith("dispatcher_") and name.endswith(".log"):
            with open(os.path.join(hub_dir, name), errors="replace") as f:
                lines += f.readlines()
    check(any("Pass event: where=pre" in line for line in lines), "lanehub's log has no pass of the pre axis")
    for wrong in ("Expected ", "Refused ", "closed as aborted", "not forwarded", "events lost"):
        found = [line.strip() for line in lines if wrong in line]
        check(not found, f"lanehub logged {found[:3]}")


def main():
    lane_demo = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        run_dir = os.path.join(tmp, "run")
        result = subprocess.run([lane_demo, "--capacity", "--cameras", "2", "--seconds", SECONDS, "--dir", run_dir],
                                cwd=tmp, capture_output=True, text=True, timeout=HANG_S)
        print(result.stdout)
        if result.returncode != 0:
            sys.exit(f"FAIL: lane-demo --capacity ended with {result.returncode}: {result.stderr}")
        check("lane 1: pre " in result.stdout and "lanehub exit 0, lc-sim exit 0" in result.stdout,
              "no line of the lane under its cameras")
        with open(os.path.join(run_dir, "capacity.json")) as f:
            report = json.load(f)
        check_run(os.path.join(run_dir, "k2"), report["runs"][0])
        check_lanehub_log(os.path.join(run_dir, "k2", "lane1", "lanehub"))
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
