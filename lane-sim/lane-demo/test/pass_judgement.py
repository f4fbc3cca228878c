"""A real-time run of the lane judged pass by pass, as lane-demo's reference clock judges its
dropped frames: a pass lost, or reported with the wrong axle count or class, is the host's when the
lane dropped frames of that vehicle on that axis while the host was late (held the lane's processes
off their cores: no code of the lane keeps its frames then), and otherwise the lane's own.

What it reads from lane-demo's report.json, per axis: the lost vehicles ("lost-ids"), the passes
with their truth, each truth vehicle's span in the movie ("truth-classes": "enter-frame" to
"exit-frame") and the movie frames the camera dropped while the host was late
("camera"/"host-lateness"/"host-late-movie-frames"). A report without them excuses nothing.
"""

# Frames either side of a vehicle's span whose loss may still cost its pass: the core decides an
# exit up to 8 frames after the truth's (the first seed's scene offline), and the shield sees a
# vehicle's front a few frames before the truth's entry.
SPAN_MARGIN_FRAMES = 10


def faulty_passes(axis):
    """The axis's vehicles whose pass was lost or wrong: (vehicle id, what was wrong), lost first."""
    faulty = [(vehicle, "lost") for vehicle in axis["lost-ids"]]
    for p in axis["passes"]:
        wrong = []
        if p["wheels"] != p["truth-axles"]:
            wrong.append(f"wheels {p['wheels']} for {p['truth-axles']} axles")
        if p["class"] != p["truth-class"]:
            wrong.append(f"class {p['class']} for {p['truth-class']}")
        if wrong:
            faulty.append((p["id"], ", ".join(wrong)))
    return faulty


def judge_axis(axis, margin=SPAN_MARGIN_FRAMES):
    """Each lost or wrong pass of the axis, excused (the host's) or the product's, with the frames of
    its span dropped while the host was late."""
    spans = {v["id"]: (v["enter-frame"], v["exit-frame"]) for v in axis.get("truth-classes", [])
             if v.get("enter-frame", -1) >= 0 and v.get("exit-frame", -1) >= 0}
    late = axis.get("camera", {}).get("host-lateness", {}).get("host-late-movie-frames", [])
    excused, product = [], []
    for vehicle, what in faulty_passes(axis):
        enter, exit_ = spans.get(vehicle, (None, None))
        held = [f for f in late if enter is not None and enter - margin <= f <= exit_ + margin]
        (excused if held else product).append({"id": vehicle, "what": what, "host-late-frames": held})
    return {"axis": axis["axis"], "vehicles": axis["truth-vehicles"], "excused": excused, "product": product}


def judge_passes(report):
    """Per axis of a real-time run's report its lost and wrong passes judged (judge_axis)."""
    return [judge_axis(axis) for axis in report["axes"]]


def too_degraded(judged):
    """Whether on some axis more than half of the vehicles were excused: too little of the run was
    the lane's own to judge it by."""
    return any(2 * len(j["excused"]) > j["vehicles"] for j in judged)


def frame_ranges(frames):
    """Frame numbers in order as short text: runs of consecutive frames as "first-last"."""
    runs = []
    for f in sorted(frames):
        if runs and f == runs[-1][1] + 1:
            runs[-1][1] = f
        else:
            runs.append([f, f])
    return ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)
