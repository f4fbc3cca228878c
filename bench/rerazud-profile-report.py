#!/usr/bin/python3
"""Splits a perf profile of one rerazud run by the kind of frame and prints it as markdown.

usage: rerazud-profile-report.py SCENARIO PERF_SCRIPT_TXT RUN_LOG TIMING_FILE TIME_LINE

PERF_SCRIPT_TXT is `perf script -F tid,time,period,ip,sym,dso` of a `perf record --call-graph
dwarf` run; RUN_LOG the program's console (its pass detector logs "N: ENTER" and "N: EXIT");
TIMING_FILE the stopwatch table of an unprofiled run of the same movie, and TIME_LINE that run's
"wall user sys" seconds.

Every sample of the frame thread is put in one of these kinds:
- decode: the offline provider reading the next frame (FFmpeg's libraries included);
- outside / vehicle: the frame road (Rovadezazada::pushFrame) on an empty frame or a vehicle frame
  (the pass detector holds an object; counted by the wheel module's stopwatch). The
  modules that run on every frame come before the road's pass decision, so their samples take the
  state of the last sample that shows the decision (processEmptyFrame, processVehicleFrame,
  doProcessEnter, doProcessExit): at a pass's first and last frame a few samples go to the
  neighbouring kind;
- exit: the exit's own work (doProcessExit: wheels, classification, the vehicle record);
- start/end: start-up and the end of the run.
perf cannot unwind some samples whose leaf is in the C library or the kernel (memmove, page faults
of fresh allocations): they take the kind and module of the last unwound sample of the thread
before them, and are listed under their own names.
A sample's module is the function the road called: the frame just below the innermost
Rovadezazada:: frame on the stack, without its method name. Every function that takes more than a
tenth of a kind is listed again with the call paths that lead to it, so that it can be told whose
work it is.
"""
import collections
import re
import sys

FFMPEG = ("libavcodec", "libavformat", "libavutil", "libswscale", "libswresample")


def samples(path):
    with open(path) as f:
        block = []
        for line in f:
            if line.strip():
                block.append(line.rstrip("\n"))
                continue
            if block:
                yield block
                block = []
        if block:
            yield block


def parse(block):
    head = block[0].split()
    tid, time, period = int(head[0]), float(head[1].rstrip(":")), int(head[2])
    frames = []
    for line in block[1:]:
        m = re.match(r"\s*([0-9a-f]+)\s+(.*)\s+\((.*)\)\s*$", line)
        if m:
            frames.append((m.group(2), m.group(3).split("/")[-1]))
    return tid, time, period, frames


def plain(sym):
    """The symbol without its argument list and template arguments."""
    depth, out = 0, []
    for ch in sym:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    # An anonymous namespace leaves "::::" behind once its parenthesised name is dropped.
    return "".join(out).replace("[clone .isra.0]", "").replace("::::", "::").strip()


def module_of(frames):
    for i, (sym, _) in enumerate(frames):
        if "Rovadezazada::" in sym:
            if i == 0:
                return "Rovadezazada (own code)"
            name = plain(frames[i - 1][0]).replace("non-virtual thunk to ", "")
            parts = name.split("::")
            name = "::".join(parts[:-1]) if len(parts) > 1 else name
            return name.replace("tro::", "") or "?"
    return None


def caller_path(frames):
    """The functions that called a sample's leaf, innermost first, up to the module the frame road
    called (or the thread's start): says whose work a hot kernel is. Long paths keep their two
    innermost and three outermost functions."""
    path = []
    for sym, _ in frames[1:]:
        name = plain(sym).replace("non-virtual thunk to ", "")
        if "Rovadezazada::" in name or name in ("main", "_start") or "start_thread" in name:
            break
        if not path or path[-1] != name:
            path.append(name)
    if len(path) > 5:
        path = path[:2] + ["..."] + path[-3:]
    return " < ".join(path) if path else "(not unwound)"


def main():
    scenario, perf_txt, run_log, timing_file, time_line = sys.argv[1:6]
    wall, user, system = (float(x) for x in open(time_line).read().split()[:3])

    rows = {}
    for line in open(timing_file):
        cols = line.rstrip("\n").split("\t")
        if len(cols) >= 4 and cols[0].startswith("gsw_"):
            rows[cols[0]] = (int(cols[1]), int(cols[2]) / 1e9)
    frames_total, road_s = rows.get("gsw_Rovadezazada", (0, 0.0))
    main_s = rows.get("gsw_main", (0, 0.0))[1]

    log = open(run_log, errors="replace").read()
    enters = [int(x) for x in re.findall(r"PassDetectorAssembly: (\d+): ENTER", log)]
    exits = [int(x) for x in re.findall(r"PassDetectorAssembly: (\d+): EXIT", log)]
    # The wheel module runs on every frame the road treats as a vehicle frame, also where the pass
    # detector holds an object that never becomes a reported pass.
    vehicle_frames = rows.get("gsw_FindWheels", (sum(b - a + 1 for a, b in zip(enters, exits)), 0))[0]

    kinds = ["outside", "vehicle", "exit", "decode", "start/end", "other threads"]
    per_kind = {k: collections.Counter() for k in kinds}      # leaf function -> period
    callers = {k: collections.defaultdict(collections.Counter) for k in kinds}  # leaf -> caller path -> period
    per_module = {k: collections.Counter() for k in kinds}    # module -> period
    total = collections.Counter()
    main_tid = None
    state = "outside"
    last = {}  # tid -> (kind, module) of the last unwound sample
    for block in samples(perf_txt):
        tid, _, period, frames = parse(block)
        if not frames:
            continue
        if main_tid is None:
            main_tid = tid
        leaf_sym, leaf_dso = frames[0]
        leaf = plain(leaf_sym) if leaf_sym != "[unknown]" else "[" + leaf_dso.split(".so")[0] + "]"
        syms = [s for s, _ in frames]
        unwound = any(s in ("main", "_start") or "start_thread" in s or "clone3" in s for s in syms)
        if tid != main_tid:
            kind, module = "other threads", "other threads"
        elif leaf_dso.startswith(FFMPEG) or (unwound and any("readNextFrame" in s for s in syms)
                                              and not any("Rovadezazada::pushFrame" in s for s in syms)):
            kind, module = "decode", "FFmpeg decoding and conversion"
        elif unwound and any("Rovadezazada::pushFrame" in s for s in syms):
            if any("doProcessExit" in s for s in syms):
                kind, state = "exit", "outside"
            elif any("processVehicleFrame" in s or "doProcessEnter" in s for s in syms):
                kind = state = "vehicle"
            elif any("processEmptyFrame" in s for s in syms):
                kind = state = "outside"
            else:
                kind = state
            module = module_of(frames) or "?"
        elif unwound:
            kind, module = "start/end", "start-up and end"
        else:
            kind, module = last.get(tid, ("start/end", "start-up and end"))
        if unwound:
            last[tid] = (kind, module)
        per_kind[kind][leaf] += period
        callers[kind][leaf][caller_path(frames)] += period
        per_module[kind][module] += period
        total[kind] += period

    ns = 1e-9
    print(f"#### {scenario}: {frames_total} frames, {len(exits)} passes reported, "
          f"{vehicle_frames} vehicle frames\n")
    print("| figure | value |\n|---|---|")
    if frames_total:
        print(f"| frame road (stopwatch `gsw_Rovadezazada`), per frame | {road_s / frames_total * 1e3:.3f} ms |")
        print(f"| frames per second without decoding (frames / road time) | {frames_total / road_s:.0f} |")
        print(f"| frames per second with decoding and start-up (frames / `gsw_main`) | {frames_total / main_s:.0f} |")
        print(f"| frames per second with decoding, whole process CPU (user+sys) | {frames_total / (user + system):.0f} |")
        print(f"| whole process wall time / CPU time | {wall:.2f} s / {user + system:.2f} s |")
    print()
    frame_kinds = {"outside": frames_total - vehicle_frames, "vehicle": vehicle_frames, "exit": len(exits)}
    print("| kind | units | CPU in profile | per unit | modules (share of the kind) |\n|---|---|---|---|---|")
    for k in kinds:
        if not total[k]:
            continue
        units = frame_kinds.get(k)
        per = f"{total[k] * ns / units * 1e3:.3f} ms" if units else ""
        mods = ", ".join(f"{m} {v / total[k] * 100:.0f}%" for m, v in per_module[k].most_common(8)
                         if v / total[k] >= 0.01)
        print(f"| {k} | {units if units is not None else ''} | {total[k] * ns:.3f} s | {per} | {mods} |")
    print()
    print("Ten hottest functions (self time, share of the kind):\n")
    print("| kind | functions |\n|---|---|")
    for k in ("outside", "vehicle", "exit", "decode"):
        if not total[k]:
            continue
        funcs = "; ".join(f"`{f[:70]}` {v / total[k] * 100:.1f}%" for f, v in per_kind[k].most_common(10))
        print(f"| {k} | {funcs} |")
    print()
    print("Functions above 10% of a kind, with the paths that call them (share of the function):\n")
    print("| kind | function | share | called from |\n|---|---|---|---|")
    for k in ("outside", "vehicle", "exit", "decode"):
        for f, v in per_kind[k].most_common():
            if not total[k] or v / total[k] <= 0.10:
                break
            paths = "; ".join(f"{p} {n / v * 100:.0f}%" for p, n in callers[k][f].most_common(3) if n / v >= 0.01)
            print(f"| {k} | `{f[:70]}` | {v / total[k] * 100:.1f}% | {paths} |")
    print()
    print("Stopwatches of the unprofiled run (share of the frame road `gsw_Rovadezazada`; "
          "nested rows overlap):\n")
    print("| stopwatch | activations | seconds | share |\n|---|---|---|---|")
    for name, (act, sec) in sorted(rows.items(), key=lambda kv: -kv[1][1]):
        if name in ("gsw_main", "gsw_Rovadezazada") or act == 0 or sec < 0.005:
            continue
        share = f"{sec / road_s * 100:.1f}%" if road_s else ""
        print(f"| {name} | {act} | {sec:.3f} | {share} |")
    print()


if __name__ == "__main__":
    main()
