# An independent evaluation of the length rules: every part of every rule of a sequence, none
# pruned. Input: "S" starts a sequence, "L <length text>" then "A <axle text>" add a rule, "P
# <axles> <pass length> <instability> <threshold>" asks for a corrected axle count, printed one a
# line.
import math
import re
import sys

GRAMMAR = re.compile(r"\s*([<=>])\s*(\d+)\s*")
LONGER_THAN_ANY_PASS = 10000000000.0


def parts(length_text, axle_text):
    lm, am = GRAMMAR.fullmatch(length_text), GRAMMAR.fullmatch(axle_text)
    l_rel, length, a_rel, n = lm.group(1), float(int(lm.group(2))), am.group(1), int(am.group(2))
    if (l_rel, a_rel) == ("<", "<"):
        return [("lower", length, n)]
    if (l_rel, a_rel) == ("<", "="):
        return [("lower", length, n + 1), ("upper", -1.0, n - 1)]
    if (l_rel, a_rel) == (">", ">"):
        return [("upper", length, n)]
    if (l_rel, a_rel) == (">", "="):
        return [("upper", length, n - 1), ("lower", LONGER_THAN_ANY_PASS, n + 1)]
    raise ValueError("not a valid rule: %r %r" % (length_text, axle_text))


def corrected(rule_parts, axles, pass_length, instability, threshold):
    if math.isinf(pass_length) or math.isnan(pass_length):
        return axles
    t = float(math.trunc(abs(pass_length)))
    result = axles
    caps = [bound - 1 for kind, length, bound in rule_parts if kind == "lower" and length > t]
    if caps:
        result = min(result, min(caps))
    floors = [bound + 1 for kind, length, bound in rule_parts if kind == "upper" and length < t]
    if floors:
        result = max(result, max(floors))
    if result < axles and instability > threshold:
        result = axles
    return result


rule_parts = []
length_text = None
for line in sys.stdin:
    line = line.rstrip("\n")
    if line == "S":
        rule_parts = []
    elif line.startswith("L "):
        length_text = line[2:]
    elif line.startswith("A "):
        rule_parts += parts(length_text, line[2:])
    elif line.startswith("P "):
        axles, pass_length, instability, threshold = line[2:].split()
        print(corrected(rule_parts, int(axles), float(pass_length), float(instability), float(threshold)))
