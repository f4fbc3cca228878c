"""The real-time run's pass judgement (pass_judgement.py) on reports of our own, without running the
lane: a lost or wrong pass is excused only by frames of its own vehicle's span, with the margin,
dropped on its own axis while the host was late; anything else is the product's."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pass_judgement  # noqa: E402

MARGIN = pass_judgement.SPAN_MARGIN_FRAMES
# Three vehicles of an axis: id -> (entry, exit) movie frames.
SPANS = {1: (100, 150), 2: (300, 340), 3: (500, 560)}


def right(vehicle):
    return {"id": vehicle, "wheels": 2, "truth-axles": 2, "class": 1, "truth-class": 1}


def axis_report(name="pre", lost=(), wrong=None, late=(), on_time=(), spans=None, lateness=True):
    """An axis of a real-time report: `lost` vehicle ids, `wrong` {id: {key: reported value}} over
    a right pass, the movie frames dropped while the host was late and while it was on time."""
    wrong = wrong or {}
    passes = []
    for vehicle in SPANS:
        if vehicle not in lost:
            passes.append({**right(vehicle), **wrong.get(vehicle, {})})
    truth = [{"id": v, "enter-frame": e, "exit-frame": x} for v, (e, x) in (spans or SPANS).items()]
    camera = {"dropped-frames": len(late) + len(on_time)}
    if lateness:
        camera["host-lateness"] = {"host-late-movie-frames": list(late), "on-time-movie-frames": list(on_time)}
    return {"axis": name, "truth-vehicles": len(SPANS), "lost-ids": list(lost), "passes": passes,
            "truth-classes": truth, "camera": camera}


def verdict(judged):
    return ([e["id"] for e in judged["excused"]], [p["id"] for p in judged["product"]])


class JudgeAxis(unittest.TestCase):
    def test_each_lost_or_wrong_pass_by_the_host_late_frames_of_its_span(self):
        cases = [
            ("nothing lost or wrong, frames dropped late", {"late": [120, 121]}, ([], [])),
            ("lost, a frame of its span dropped late", {"lost": [1], "late": [130]}, ([1], [])),
            ("lost, frames dropped late only in another's span", {"lost": [1], "late": [320, 510]}, ([], [1])),
            ("lost, its frames dropped on time", {"lost": [1], "on_time": list(range(100, 151))}, ([], [1])),
            ("lost, nothing dropped", {"lost": [2]}, ([], [2])),
            ("the margin before its entry", {"lost": [2], "late": [300 - MARGIN]}, ([2], [])),
            ("just before the margin", {"lost": [2], "late": [300 - MARGIN - 1]}, ([], [2])),
            ("the margin after its exit", {"lost": [2], "late": [340 + MARGIN]}, ([2], [])),
            ("just after the margin", {"lost": [2], "late": [340 + MARGIN + 1]}, ([], [2])),
            ("wrong wheels, excused", {"wrong": {3: {"wheels": 3}}, "late": [520]}, ([3], [])),
            ("wrong wheels, the product's", {"wrong": {3: {"wheels": 3}}, "late": [130]}, ([], [3])),
            ("wrong class alone is wrong", {"wrong": {1: {"class": 2}}}, ([], [1])),
            ("lost and wrong, one excused", {"lost": [1], "wrong": {2: {"class": 4}}, "late": [305]}, ([2], [1])),
            ("a report without the judged frames excuses nothing", {"lost": [1], "lateness": False}, ([], [1])),
            ("a vehicle without its span in the report", {"lost": [1], "late": [130], "spans": {2: (300, 340)}},
             ([], [1])),
            ("a span the movie never showed", {"lost": [1], "late": [-1, 0], "spans": {1: (-1, -1)}}, ([], [1])),
        ]
        for what, args, expected in cases:
            with self.subTest(what):
                self.assertEqual(verdict(pass_judgement.judge_axis(axis_report(**args))), expected)

    def test_an_excused_pass_names_its_late_frames_and_what_was_wrong(self):
        judged = pass_judgement.judge_axis(axis_report(wrong={3: {"wheels": 4, "class": 3}}, late=[20, 495, 561, 700]))
        self.assertEqual(judged["excused"],
                         [{"id": 3, "what": "wheels 4 for 2 axles, class 3 for 1", "host-late-frames": [495, 561]}])
        self.assertEqual(judged["product"], [])

    def test_an_axis_is_judged_by_its_own_cameras_frames(self):
        report = {"axes": [axis_report("pre", late=[130]), axis_report("post", lost=[1])]}
        judged = pass_judgement.judge_passes(report)
        self.assertEqual([(j["axis"], verdict(j)) for j in judged], [("pre", ([], [])), ("post", ([], [1]))])


class TooDegraded(unittest.TestCase):
    def test_more_than_half_of_an_axis_excused(self):
        def axis(excused, vehicles=20):
            return {"vehicles": vehicles, "excused": [{}] * excused, "product": []}

        cases = [
            ("nothing excused", [axis(0), axis(0)], False),
            ("half of an axis", [axis(10), axis(0)], False),
            ("more than half of one axis", [axis(0), axis(11)], True),
            ("half of each axis is not more than half of either", [axis(10), axis(10)], False),
            ("an odd count: 2 of 3", [axis(2, 3)], True),
        ]
        for what, judged, expected in cases:
            with self.subTest(what):
                self.assertEqual(pass_judgement.too_degraded(judged), expected)


class FrameRanges(unittest.TestCase):
    def test_runs_of_frames(self):
        cases = [([], ""), ([7], "7"), ([5, 3, 4, 9], "3-5, 9"), ([1, 3, 4, 6], "1, 3-4, 6")]
        for frames, expected in cases:
            with self.subTest(frames=frames):
                self.assertEqual(pass_judgement.frame_ranges(frames), expected)


if __name__ == "__main__":
    unittest.main()
