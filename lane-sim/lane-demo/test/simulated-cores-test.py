"""lane-demo --simulated-cores end to end: two core-sims send their passes through lanehub to the
lane controller, lane-demo reads each core's reports from its output as they come and ends its wait
when every pass is through. Every pass must reach the lane controller (none lost, none left
queued), report.json must say so per core, and each core's log must hold every line the core wrote
(its result reports among them), since lane-demo passes them on to the log as it reads them.

usage: simulated-cores-test.py LANE_DEMO
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

LANE_DEMO = None
# Odd, so that the two cores send different counts; slow enough for a busy machine to keep up.
PASSES, RATE = 41, 50
# Guards against a hang only: lane-demo ends its own wait when the passes are through.
HANG_S = 300


def result_reports(path):
    """The result reports of a core's log, one JSON line per report."""
    count = 0
    with open(path) as f:
        for line in f:
            report = json.loads(line)
            count += report.get("variable", "").startswith("newVehicle")
    return count


class SimulatedCores(unittest.TestCase):
    def test_every_pass_reaches_the_lane_controller(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = os.path.join(tmp, "run")
            demo = subprocess.run([LANE_DEMO, "--simulated-cores", "--passes", str(PASSES), "--rate", str(RATE),
                                   "--dir", run], cwd=tmp, capture_output=True, text=True, timeout=HANG_S)
            self.assertEqual(demo.returncode, 0, demo.stdout + demo.stderr)
            with open(os.path.join(run, "report.json")) as f:
                report = json.load(f)
            self.assertTrue(report["ok"])
            self.assertEqual((report["lost"], report["queued"]), (0, 0))
            self.assertEqual(report["lane-controller-requests"]["PassInfo"], PASSES)
            self.assertEqual(report["lanehub-exit-status"], 0)
            cores = {c["axis"]: c for c in report["cores"]}
            self.assertEqual(sorted(cores), ["post", "pre"])
            self.assertEqual(sum(c["sent"] for c in cores.values()), PASSES)
            for axis, core in cores.items():
                with self.subTest(axis):
                    self.assertEqual(
                        [core[k] for k in ("reported", "acknowledged", "forwarded", "lost", "queued")],
                        [core["sent"], core["sent"], core["sent"], 0, 0])
                    self.assertEqual(result_reports(os.path.join(run, f"core-sim-{axis}.jsonl")), core["sent"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: simulated-cores-test.py LANE_DEMO [unittest's arguments]")
    LANE_DEMO = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
