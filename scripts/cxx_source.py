"""The C and C++ text as the source checks read it: comments, literals and directives blanked
(line breaks kept, so positions still give line numbers), its tokens with their lines, the bracket
and attribute skips of a statement, and the sources that git tracks. One reader serves every check,
so a raw string or a digit separator is understood the same way by all of them."""

import re
import subprocess

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")
TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|::|->|\"\"|\[\[|\]\]|[{}();<>,:=\[\]*&]|\S")


def strip_noise(text):
    """The text with comments, string and character literals and preprocessor lines blanked;
    line breaks kept so that positions still give line numbers."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive runs to the end of the line, continued by a backslash.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        at_line_start = False
        if c == "\n":
            out.append(c)
            at_line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren] if open_paren >= 0 else ""
            end = text.find(")" + delimiter + '"', open_paren + 1) if open_paren >= 0 else -1
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "".join(ch if ch == "\n" else " " for ch in text[i + 2:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c + " " * max(0, min(j, n - 1) - i - 1))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def tokens(text, pattern=TOKEN):
    """(token, line) of the blanked text, the tokens as `pattern` cuts them."""
    line = 1
    position = 0
    for match in pattern.finditer(text):
        line += text.count("\n", position, match.start())
        position = match.start()
        yield match.group(0), line


def skip_balanced(statement, i, opening, closing):
    """The index after the bracket group that starts at statement[i] (an `opening`)."""
    depth = 0
    while i < len(statement):
        t = statement[i][0]
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_attributes(statement, i):
    while i < len(statement):
        t = statement[i][0]
        if t == "[[":
            while i < len(statement) and statement[i][0] != "]]":
                i += 1
            i += 1
        elif t in ("alignas", "__attribute__", "__declspec") and i + 1 < len(statement) and statement[i + 1][0] == "(":
            i = skip_balanced(statement, i + 1, "(", ")")
        else:
            return i
    return i


def tracked_sources(root, excluded_top=()):
    """The C and C++ files that git tracks under root, outside the folders of excluded_top."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    for path in listed.decode("utf-8", "replace").split("\0"):
        if path.endswith(SOURCE_SUFFIXES) and not path.startswith(tuple(excluded_top)):
            yield path
