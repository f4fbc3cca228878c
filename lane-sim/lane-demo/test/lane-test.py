"""The whole lane, offline over three seeded scenes and in real time over the first: lane-demo
runs lc-sim, lanehub and two rerazud and writes report.json; this test reads it back and holds it
to the lane's invariants: every process ends with 0, every movie frame is delivered, per axis
VehicleEnter, VehicleExit and PassInfo cycle, PassInfo comes in the truth's exit order, no pass is
lost, and the axle count is right for at least 95% of the passes of each seed and of all of them.
The tables per vehicle kind and light preset and the heights agree with the axis's own counts and
passes, and the summary's tables are the sum of the seeds'. A second run of the first seed's scene
gives the same report but for times and the SensorInfo count, which follows the loop's arrival and
is held to within 5%; run with --floors, its exit status follows the floors' verdicts. The truth
classes are recomputed here from the class table XML by a reader of our own (first row whose
ranges hold) and must agree with lane-demo's. Then the first seed's scene plays on the camera
stand-ins at 40 fps, as on a lane (about a minute): the same invariants, no frame dropped while the
host kept time (lane-demo's reference clock judges each dropped frame), and no pass lost or wrong
but for a vehicle whose frames were dropped while the host was late (pass_judgement.py; see the
real-time run in main).

usage: lane-test.py LANE_DEMO
"""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from pass_judgement import frame_ranges, judge_passes, too_degraded

FIRST_SEED = 1
SEEDS = 3
# As many vehicles a seed as keep the test within about five minutes on two cores.
VEHICLES = 20
# A floor that catches breakage, well below the lane's goals (axles right for 99% of passes, class
# for 97%, no extra pass), which are printed beside it.
AXLE_FLOOR = 95.0
RUN_TIMEOUT_S = 1800
# Real-time runs of the first seed's scene at most: a run that dropped a frame while the host was on
# time, or one too degraded to judge its passes, is run again (see main).
REALTIME_ATTEMPTS = 3
# What differs between two runs of one scene: times and rates. The frame on which a core decides
# an exit is one of them: the loop's state reaches it from the lane controller's side as the frames
# are delivered, not with a frame, so it may come a frame or two apart.
TIMED_KEYS = ("fps", "latency", "failed-sets", "recording", "exit-delay-frames")
# What follows the loop's arrival: the SensorInfo count. Offline the movie plays faster than real
# time, so the loop's state lands on whichever frame the core is processing then, and a pass may
# begin or end some frames apart. While a pass is in progress the shield tracker learns no
# background (visible features, the zone under the shield) and its offset search waits, so the
# shield changes after such a pass may fall a frame apart: one pass of 100 vehicles a seed, entered
# four frames later and left 13 frames later, moved the count by 6 in 1,128, and with 20 vehicles
# it moved by 2 in 216. It is held to a tolerance instead, wide enough for such a pass or two; a sender that loses or doubles
# the sensor reports moves it far more.
LOOP_TIMED_KEYS = ("sensor-info-per-pass",)
SENSOR_INFO_TOLERANCE = 0.05
# What follows a pass's frames: the heights rerazud measures over them. A replay may begin or end a
# pass a frame apart (above), and its heights move with it: one replay measured 4 cars of an axis
# 1.35 m high where the first run had 1.437 m (truth 1.45 m), another a truck's first axle 2.013 m
# where the first had 2.038 m. So do the height tables' figures and the floors judged on them. Of
# the heights the replay keeps the passes and those missing from the vehicle log; the floors'
# arithmetic is the unit tests', their verdicts the --floors check's.
PASS_TIMED_KEYS = ("measured-height-m", "measured-first-axle-height-m", "top", "first-axle", "floors")


def untimed(value):
    """The report without its times (keys ending in -ms, clock readings, where the logs went)."""
    if isinstance(value, dict):
        return {k: untimed(v) for k, v in value.items()
                if not k.endswith("-ms") and k not in TIMED_KEYS and k not in LOOP_TIMED_KEYS and
                k not in PASS_TIMED_KEYS}
    if isinstance(value, list):
        return [untimed(v) for v in value]
    return value

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def hold_floor(where, right, matched):
    """The axle floor over the matched passes of `where`; printed either way."""
    accuracy = 100.0 * right / matched if matched else 0.0
    print(f"{where}: axles right {accuracy:.1f}% of {matched} passes (floor {AXLE_FLOOR}%)")
    check(matched > 0, f"{where}: no pass matched")
    check(accuracy >= AXLE_FLOOR, f"{where}: axles right for {accuracy:.1f}% of {matched} passes, below {AXLE_FLOOR}%")


def table_rows(path):
    """The rows of the class table: (class, {criterion: (from, to)}); from <= value < to."""
    rows = []
    for row in ElementTree.parse(path).getroot().findall("class"):
        ranges = {}
        for name in ("axles", "height", "fa-height"):
            low, high = row.get(name + "-from"), row.get(name + "-to")
            if low is None and high is None:
                continue
            ranges[name] = (float(low) if low else 0.0, float(high) if high else float("inf"))
        rows.append((int(row.get("id")), ranges))
    return rows


def truth_class(rows, axles, height, fa_height):
    values = {"axles": axles, "height": height, "fa-height": fa_height}
    for vehicle_class, ranges in rows:
        if all(low <= values[name] < high for name, (low, high) in ranges.items()):
            return vehicle_class
    return -1


def hold_lane(report, where, lost_judged=False):
    """The invariants every run of the lane keeps, offline or in real time; the axles right and matched.
    With `lost_judged` a lost pass is left to the caller (judged pass by pass in real time)."""
    for name, status in report["exit-statuses"].items():
        check(status == 0, f"{where}: {name} exit status {status}")
    check(not report.get("failures"), f"{where}: {report.get('failures')}")
    matched = right = 0
    for axis in report["axes"]:
        at = f"{where} {axis['axis']}"
        check(axis["cycle-ok"], f"{at}: VehicleEnter, VehicleExit, PassInfo out of their cycle")
        check(axis["order-ok"], f"{at}: PassInfo order differs from the truth's exit order")
        check(lost_judged or axis["lost"] == 0,
              f"{at}: {axis['lost']} lost passes {axis['lost-causes']}, {axis['phantoms']} phantoms")
        # Without a fault the lane settles: nothing still queued at the end, and every pass reported
        # to the lane controller is one of the core's vehicle log.
        check(axis["queued"] == 0, f"{at}: {axis['queued']} passes still queued {axis['queued-ids']}")
        check(axis["reported-not-in-vehicle-log"] == 0,
              f"{at}: {axis['reported-not-in-vehicle-log']} reported passes not in the vehicle log")
        matched += len(axis["passes"])
        right += sum(p["wheels"] == p["truth-axles"] for p in axis["passes"])
    return matched, right


COUNT_KEYS = ("vehicles", "lost", "axles-right", "class-right", "heavy", "heavy-reported", "heavy-right",
              "heavy-in-class-1")


def summed(tables):
    """The counts of several tables (dicts of COUNT_KEYS) added up."""
    return {key: sum(t[key] for t in tables) for key in COUNT_KEYS}


def hold_tables(axis, where):
    """The axis's tables by kind and by light each add up to its totals, and those are the axis's
    own figures: the truth's vehicles, the lost, the passes and their axles and classes right. The
    heights cover every pass, and the light of every pass is its row of the light table."""
    totals = axis["totals"]
    passes = axis["passes"]
    for table in ("by-kind", "by-light"):
        check(summed(axis[table].values()) == {k: totals[k] for k in COUNT_KEYS}, f"{where}: {table} does not add up")
    check(totals["vehicles"] == axis["truth-vehicles"] and totals["lost"] == axis["lost"],
          f"{where}: totals {totals} against {axis['truth-vehicles']} vehicles, {axis['lost']} lost")
    check(totals["axles-right"] == sum(p["wheels"] == p["truth-axles"] for p in passes) and
          totals["class-right"] == sum(p["class"] == p["truth-class"] for p in passes),
          f"{where}: totals {totals} against the passes")
    check(axis["heights"]["all"]["passes"] == len(passes), f"{where}: heights of {axis['heights']['all']['passes']} passes")
    for p in passes:
        check(p["light"] in axis["by-light"], f"{where}: vehicle {p['id']} in light {p['light']}, not in the table")


def hold_summary(summary):
    """The summary's tables are the seeds' added up, and it judges the floors."""
    runs = summary.get("runs", [])
    check(summary.get("totals") == summed([r["totals"] for r in runs]), "summary: totals are not the seeds' sum")
    for table in ("by-kind", "by-light"):
        groups = {g for r in runs for g in r[table]}
        check(summary.get(table) == {g: summed([r[table][g] for r in runs if g in r[table]]) for g in groups},
              f"summary: {table} is not the seeds' sum")
    check(summary.get("heights", {}).get("all", {}).get("passes") == sum(r["heights"]["all"]["passes"] for r in runs),
          "summary: heights are not the seeds' sum")
    check(len(summary.get("floors", [])) == 6 and all(c["verdict"] in ("met", "missed") for c in summary["floors"]),
          f"summary: floors {summary.get('floors')}")


def frames_dropped(report):
    """Per axis, the movie frames the lane did not process in a real-time run: missed by the grab
    thread, replaced in rerazud's stream, or lost while the first frame set the pipeline up."""
    return {axis["axis"]: axis["camera"]["dropped-frames"] + axis["camera"]["warm-up-dropped-frames"]
            for axis in report["axes"]}


def frames_on_time(report, where):
    """Every dropped frame is judged by the reference clock; the frames dropped while the host
    kept time, per camera."""
    clock = report.get("reference-clock", {})
    print(f"{where}: reference clock {clock.get('ticks')} ticks of {clock.get('period-ms')} ms, "
          f"{clock.get('late-ticks')} more than {clock.get('threshold-ms')} ms late; lateness p99 "
          f"{clock.get('p99-lateness-ms')} ms, max {clock.get('max-lateness-ms')} ms")
    check(clock.get("ticks", 0) > 0, f"{where}: no reference clock in the report")
    dropped = frames_dropped(report)
    for axis in report["axes"]:
        at = f"{where} {axis['axis']}"
        judged = axis["camera"].get("host-lateness", {})
        print(f"{at}: frames dropped {dropped[axis['axis']]}: while the host was late {judged.get('host-late-frames')} "
              f"(the reference clock late at worst {judged.get('worst-lateness-ms')} ms, a thread of the camera's "
              f"rerazud held on a run queue at worst {judged.get('worst-run-queue-wait-ms')} ms; threshold "
              f"{judged.get('threshold-ms')} ms), while it was on time {judged.get('on-time-frames')}")
        check(judged.get("dropped-frames") == dropped[axis["axis"]] and
              judged.get("host-late-frames", 0) + judged.get("on-time-frames", 0) == dropped[axis["axis"]],
              f"{at}: {dropped[axis['axis']]} frames dropped, judged {judged}")
    return {axis["axis"]: axis["camera"].get("host-lateness", {}).get("on-time-frames") for axis in report["axes"]}


def passes_judged(report, where):
    """Each lost or wrong pass of a real-time run judged like a dropped frame (pass_judgement.py),
    printed per axis; whether the run was too degraded to judge. In a run that was not, the
    product's fail the test, and the axle floor holds over the passes not excused."""
    judged = judge_passes(report)
    degraded = too_degraded(judged)
    for j in judged:
        at = f"{where} {j['axis']}"
        print(f"{at}: passes lost or wrong {len(j['excused']) + len(j['product'])} of {j['vehicles']} vehicles: "
              f"excused (frames of the vehicle dropped while the host was late) {len(j['excused'])}, "
              f"the product's {len(j['product'])}")
        for e in j["excused"]:
            print(f"{at}:   excused: vehicle {e['id']} {e['what']}; dropped while the host was late: "
                  f"movie frames {frame_ranges(e['host-late-frames'])}")
        for e in j["product"]:
            print(f"{at}:   the product's: vehicle {e['id']} {e['what']}")
            if not degraded:
                failures.append(f"{at}: vehicle {e['id']} {e['what']}, and no frame of it was dropped while the "
                                f"host was late")
    if degraded:
        print(f"{where}: more than half of an axis's vehicles excused: too degraded to judge its passes")
        return True
    excused = {(j["axis"], e["id"]) for j in judged for e in j["excused"]}
    kept = [p for axis in report["axes"] for p in axis["passes"] if (axis["axis"], p["id"]) not in excused]
    hold_floor(f"{where}, the passes not excused", sum(p["wheels"] == p["truth-axles"] for p in kept), len(kept))
    return False


def run(lane_demo, *args):
    return subprocess.run([lane_demo, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=RUN_TIMEOUT_S)


def main():
    lane_demo = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        # Bad command lines: the usage and exit status 2; nothing runs.
        for bad in (["--vehicles", "x"], ["--seed"], ["--visualizer", "show"], ["--simulated-cores", "--seed", "1"],
                    ["--bogus"], ["--fault", "unplug"], ["--offline", "--fault", "sigterm"], ["--simulated-cores", "--floors"],
                    ["--scenario", "hard", "--scene", work], ["--offline", "--scenario"], ["--fault", "lc-outage"],
                    ["--fault", "lc-outage", "0"], ["--fault", "lc-outage", "x"], ["--offline", "--fault", "rerazud-kill"]):
            result = run(lane_demo, *bad, "--dir", os.path.join(work, "bad"))
            check(result.returncode == 2 and "usage:" in result.stdout, f"{bad}: {result.returncode} {result.stdout}")

        # A scenario lane-movie does not know: its own message, exit status 1, no process of the lane.
        result = run(lane_demo, "--offline", "--scenario", "no-such-scene", "--vehicles", "2", "--dir",
                     os.path.join(work, "unknown"))
        check(result.returncode == 1 and 'unknown scenario "no-such-scene"' in result.stdout,
              f"unknown scenario: {result.returncode} {result.stdout}")
        check(not os.path.exists(os.path.join(work, "unknown", "lc-sim.jsonl")), "unknown scenario: a process started")

        out = os.path.join(work, "run")
        result = run(lane_demo, "--offline", "--vehicles", str(VEHICLES), "--seeds", str(SEEDS), "--seed", str(FIRST_SEED),
                     "--dir", out)
        print(result.stdout)
        check(result.returncode == 0, f"lane-demo exit status {result.returncode}")
        with open(os.path.join(out, "report.json")) as f:
            summary = json.load(f)
        check(len(summary.get("runs", [])) == SEEDS, "one report per seed")
        matched = axles_right = 0
        for report in summary.get("runs", []):
            seed = report["seed"]
            seed_matched, seed_right = hold_lane(report, f"seed {seed}")
            for axis in report["axes"]:
                where = f"seed {seed} {axis['axis']}"
                check(axis["camera"]["dropped-frames"] == 0, f"{where}: dropped frames")
                check(axis["camera"]["frames"] == axis["camera"]["movie-frames"], f"{where}: frames not delivered")
                # Offline lanehub is up throughout: every set of a vehicle event is acknowledged, and
                # every reported pass is found in the core's vehicle log for the latency split.
                sets = axis["encp-sets"]
                check(sets["failed"] == 0 and sets["acknowledged"] == sets["sent"] > 0, f"{where}: ENCP sets {sets}")
                check(all("exit-delay-frames" in p for p in axis["passes"]),
                      f"{where}: a pass without its exit in the vehicle log")
                hold_tables(axis, where)
                rows = table_rows(axis["class-table"])
                for v in axis["truth-classes"]:
                    mine = truth_class(rows, v["axles"], v["height-m"], v["first-axle-height-m"])
                    check(mine == v["class"], f"{where}: vehicle {v['id']} class {v['class']}, the table's reader {mine}")
            hold_floor(f"seed {seed}", seed_right, seed_matched)
            matched += seed_matched
            axles_right += seed_right

        hold_floor("all seeds", axles_right, matched)
        hold_summary(summary)
        goals = [r["goals"] for r in summary.get("runs", [])]
        print(f"goals over the seeds: extra passes 0: {sum(g['extra'] for g in goals)}; "
              f"axles right >= 99%: {min((g['axle-accuracy'] for g in goals), default=0):.1f}% at the least; "
              f"class right >= 97%: {min((g['class-accuracy'] for g in goals), default=0):.1f}% at the least")

        # The replay: the first seed's scene once more gives the same report but for times.
        first = next((r for r in summary.get("runs", []) if r["seed"] == FIRST_SEED), None)
        scene = os.path.join(out, f"seed-{FIRST_SEED}", "scene")
        replay = os.path.join(work, "replay")
        result = run(lane_demo, "--offline", "--scene", scene, "--seed", str(FIRST_SEED), "--floors", "--dir", replay)
        if first is not None and os.path.exists(os.path.join(replay, "report.json")):
            with open(os.path.join(replay, "report.json")) as f:
                again = json.load(f)
            missed = [c["name"] for c in again.get("floors", []) if c["verdict"] == "missed"]
            print(f"replay of seed {FIRST_SEED} with --floors: exit status {result.returncode}, floors missed {missed}")
            check(result.returncode == (1 if missed else 0) and ("floors missed" in result.stdout) == bool(missed),
                  f"replay --floors: exit status {result.returncode} with the floors missed {missed}")
            check(untimed(again) == untimed(first),
                  f"replay of seed {FIRST_SEED} differs:\n{json.dumps(untimed(first), sort_keys=True)}\n"
                  f"{json.dumps(untimed(again), sort_keys=True)}")
            before, after = first["sensor-info-per-pass"], again["sensor-info-per-pass"]
            print(f"replay of seed {FIRST_SEED}: SensorInfo per pass {before:.3f}, again {after:.3f}")
            check(before > 0 and abs(after - before) <= SENSOR_INFO_TOLERANCE * before,
                  f"replay of seed {FIRST_SEED}: SensorInfo per pass {after} against {before}, beyond "
                  f"{100 * SENSOR_INFO_TOLERANCE:g}%")
        else:
            check(False, "replay: no report")

        # In real time: the first seed's scene on two camera stand-ins at 40 fps, each camera's
        # movie played once from its first capture. A process failing fails the test at once; a
        # frame dropped, and a pass lost or wrong, are judged first. A virtual machine's host can
        # hold every process of the lane at once (seen: 133 ms without a frame on either camera
        # while their pipelines had taken 2 ms a frame), and a loaded machine keeps them off their
        # cores: pauses no camera of one image memory outlasts and no code of ours can shorten.
        # lane-demo's reference clock, a thread waking every frame period beside the cameras,
        # measures them, with the time the cameras' threads waited for a core; the frames dropped
        # while either was late by more than a period are the host's and are reported, not failed.
        # So are the passes lost or wrong of a vehicle whose frames on that axis the host took so
        # (pass_judgement.py); any other lost or wrong pass is the product's and fails the test.
        # A run in which more than half of an axis's vehicles were excused is too degraded to judge
        # its passes, and runs again.
        # A frame dropped while the host kept time fails the test when every run drops one too: the
        # reference clock sees a host that takes the cores from the lane, not one that holds a
        # process on a disk or a lock it shares with other work, while a lane too slow for its
        # cameras drops frames on time in every run.
        on_time = []
        judged_runs = 0
        for attempt in range(1, REALTIME_ATTEMPTS + 1):
            where = f"real time, run {attempt}"
            live = os.path.join(work, f"real-time-{attempt}")
            result = run(lane_demo, "--scene", scene, "--seed", str(FIRST_SEED), "--dir", live)
            print(result.stdout)
            report_path = os.path.join(live, "report.json")
            if not os.path.exists(report_path):
                check(False, f"{where}: no report (lane-demo exit status {result.returncode})")
                break
            with open(report_path) as f:
                report = json.load(f)
            # lane-demo exits 1 on a lost pass, judged here, as on a failure, checked in hold_lane.
            lost = sum(axis["lost"] for axis in report["axes"])
            check(result.returncode == (1 if lost or report.get("failures") else 0),
                  f"{where}: lane-demo exit status {result.returncode} with {lost} lost passes")
            hold_lane(report, where, lost_judged=True)
            degraded = passes_judged(report, where)
            judged_runs += not degraded
            counted = frames_on_time(report, where)
            print(f"{where}: frames dropped while the host was on time, per camera {counted}")
            on_time.append(counted)
            if not any(counted.values()) and not degraded:
                break
        check(any(not any(c.values()) for c in on_time),
              f"real time: frames dropped while the host was on time in every run: {on_time}")
        if on_time and not judged_runs:
            print(f"real time: no run of {len(on_time)} could be judged pass by pass: the host was late on more than "
                  f"half of an axis's vehicles in each")

        # An unreadable movie is named, exit status 1, before any process starts.
        with open(os.path.join(scene, "scene.json")) as f:
            manifest = json.load(f)
        manifest["axes"][0]["movie"] = "missing.avi"
        broken = os.path.join(work, "broken")
        os.makedirs(broken)
        for entry in os.listdir(scene):
            os.symlink(os.path.join(scene, entry), os.path.join(broken, entry)) if entry != "scene.json" else None
        with open(os.path.join(broken, "scene.json"), "w") as f:
            json.dump(manifest, f)
        result = run(lane_demo, "--scene", broken, "--dir", os.path.join(work, "broken-run"))
        check(result.returncode == 1 and "missing.avi" in result.stdout, f"missing movie: {result.stdout}")
        check(not os.path.exists(os.path.join(work, "broken-run", "lc-sim.jsonl")), "a process started")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
