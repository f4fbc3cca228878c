"""lane-demo stopped by a signal sent to it alone (not to its process group, as Ctrl-C would) leaves
nothing running: at each stage of a run (movies being made, the whole lane offline, the former
demo's core-sims, the capacity run's cameras and their lane) SIGTERM or SIGHUP reaches lane-demo
once its children are up; lane-demo must end by that signal and every process it started must end
within the grace it gives them. The test makes itself the subreaper of lane-demo's children, so those that outlive
lane-demo come to it and are counted, not lost to init.

usage: stop-test.py LANE_DEMO
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
# Once lane-demo has ended it has killed every child still running at the end of its grace: what
# is left is a process being torn down, gone in moments unless it was never told to end.
CHILDREN_END_S = 20
# Guards against a hang only: each wait ends on what it waits for (the children running, lane-demo
# ending), however long a loaded machine takes to get there (a scene or the capacity run's movie
# made first, lane-demo's grace of 10 s counted in polls that a busy machine stretches).
HANG_S = 300

failures = []


def children_of(pid):
    """Process ids and names of the running children of pid."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found[int(entry)] = name
    return found


def run_case(lane_demo, name, args, wanted, stop_signal):
    """Starts lane-demo with args, waits until children named in `wanted` all run, sends
    stop_signal to lane-demo only, and checks that it and all its children end."""
    with tempfile.TemporaryDirectory() as tmp:
        demo = subprocess.Popen([lane_demo, *args, "--dir", os.path.join(tmp, "run")], cwd=tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + HANG_S
        seen = {}
        while time.monotonic() < deadline and demo.poll() is None:
            seen = children_of(demo.pid)
            if all(any(n == w for n in seen.values()) for w in wanted):
                break
            time.sleep(0.05)
        if demo.poll() is not None or not all(any(n == w for n in seen.values()) for w in wanted):
            demo.kill()
            demo.wait()
            failures.append(f"{name}: children {wanted} not seen running (saw {sorted(seen.values())})")
            return
        os.kill(demo.pid, stop_signal)
        try:
            code = demo.wait(timeout=HANG_S)
        except subprocess.TimeoutExpired:
            failures.append(f"{name}: lane-demo still ran {HANG_S} s after signal {stop_signal}")
            demo.kill()
            code = demo.wait()
        if code != -stop_signal:
            failures.append(f"{name}: lane-demo ended with {code}, not by signal {stop_signal}")
        # Those that outlived lane-demo are ours now: each must end within the grace.
        ended_by = time.monotonic() + CHILDREN_END_S
        left = set(seen)
        while left and time.monotonic() < ended_by:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                left.clear()
                break
            left = {p for p in left if os.path.exists(f"/proc/{p}") and p != pid and not zombie(p)}
            time.sleep(0.05)
        if left:
            failures.append(f"{name}: still running after lane-demo ended: {sorted(seen[p] for p in left)}")
            for p in left:
                os.kill(p, signal.SIGKILL)
        else:
            print(f"{name}: lane-demo ended by signal {stop_signal}, children {sorted(seen.values())} ended")


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True


def main():
    lane_demo = sys.argv[1]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot become a subreaper")
    cases = [
        ("movies being made", ["--offline", "--vehicles", "40"], ["lane-movie"], signal.SIGTERM),
        ("whole lane offline", ["--offline", "--vehicles", "6"], ["lc-sim", "lanehub", "rerazud"], signal.SIGTERM),
        ("former demo", ["--simulated-cores", "--passes", "100000"], ["lc-sim", "lanehub", "core-sim"], signal.SIGHUP),
        ("capacity", ["--capacity", "--cameras", "1", "--seconds", "60"], ["lc-sim", "lanehub", "rerazud"],
         signal.SIGTERM),
    ]
    for name, args, wanted, stop_signal in cases:
        run_case(lane_demo, name, args, wanted, stop_signal)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
