#!/usr/bin/env python3
"""The page protocol document against the code: every fixed text that
docs/protocol.md quotes (replies, console lines, routes, command words) must
be written in the service's sources, so that a change to either side that
the other does not follow fails here.

A quoted text counts as written when it occurs inside one C++ string literal
of src/ (after its escapes are read), or when the literals of one source
line, joined, hold it (a reply built from pieces). Usage:
  protocol_texts_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

QUOTED = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
# A C++ string literal, plain or with a u8 prefix; raw strings are rare in
# the replies and left out.
LITERAL = re.compile(r'(?:u8)?"((?:[^"\\\n]|\\.)*)"')


# Answers whose words the HTTP library gives: the reason phrase of the
# status, then a line feed.
LIBRARY_TEXTS = {"Bad Request\n", "Forbidden\n", "Method Not Allowed\n", "Payload Too Large\n",
                 "Request Header Fields Too Large\n", "Not Found\n"}


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            mapped = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\", "'": "'", "0": "\0"}
            if n in mapped:
                out.append(mapped[n])
                i += 2
                continue
            if n == "x":
                m = re.match(r"[0-9a-fA-F]+", text[i + 2:])
                if m:
                    out.append(chr(int(m.group(0), 16)))
                    i += 2 + len(m.group(0))
                    continue
        out.append(c)
        i += 1
    return "".join(out)


# A named text constant: `constexpr char kName[] = "..."`,
# `inline constexpr std::string_view kName = "..."` and the like.
CONSTANT = re.compile(r'\b(k[A-Z]\w*)\s*(?:\[\])?\s*(?:=|\{)\s*(?:u8)?"((?:[^"\\\n]|\\.)*)"')
# The pieces of an expression, in order: literals and named constants.
PIECE = re.compile(r'(?:u8)?"((?:[^"\\\n]|\\.)*)"|\b(k[A-Z]\w*)\b')


def code_texts(src):
    """Every string literal of src/, and each source line's literals and
    named constants joined in order (a text built from pieces)."""
    lines = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        for line in path.read_text(encoding="utf-8").splitlines():
            stripped = line.strip()
            if stripped.startswith("//") or stripped.startswith("#include"):
                continue
            lines.append(line)
    constants = {}
    for line in lines:
        for m in CONSTANT.finditer(line):
            constants.setdefault(m.group(1), unescape(m.group(2)))
    literals = set()
    joined = []
    for line in lines:
        pieces = []
        for m in PIECE.finditer(line):
            if m.group(2) is None:
                text = unescape(m.group(1))
                literals.add(text)
                pieces.append(text)
            elif m.group(2) in constants:
                pieces.append(constants[m.group(2)])
        if len(pieces) > 1:
            joined.append("".join(pieces))
    return literals, joined


def main():
    root = pathlib.Path(sys.argv[1])
    literals, joined = code_texts(root / "src")
    haystack = "\x01".join(sorted(literals)) + "\x01" + "\x01".join(joined)
    document = (root / "docs" / "protocol.md").read_text(encoding="utf-8")
    missing = []
    checked = 0
    for number, line in enumerate(document.splitlines(), 1):
        # Code spans show examples and formats (`&&KEY="TEXT"`), not texts.
        line = re.sub(r"`[^`]*`", "", line)
        for m in QUOTED.finditer(line):
            text = unescape(m.group(1))
            if not text.strip():
                continue
            checked += 1
            # "%s" stands for a text the service fills in: the pieces
            # around it are written out in the code.
            pieces = [piece for piece in text.split("%s") if piece]
            if text in LIBRARY_TEXTS or (pieces and all(piece in haystack for piece in pieces)):
                continue
            missing.append((number, m.group(1)))
    for number, text in missing:
        print(f"docs/protocol.md:{number}: \"{text}\" is written nowhere in src/")
    print(f"{checked} quoted texts checked, {len(missing)} not in the code")

    # The other way: every route and command word of the code is in the
    # document, quoted.
    quoted = {unescape(m.group(1)) for m in QUOTED.finditer(re.sub(r"`[^`]*`", "", document))}
    undocumented = [(kind, word) for kind, word in code_words(root / "src") if word not in quoted]
    for kind, word in undocumented:
        print(f"the {kind} \"{word}\" is not in docs/protocol.md")
    return 1 if missing or undocumented else 0


# Where the routes and the command words are declared.
ROUTE = re.compile(r'\.Add\(\s*(?:"([^"]+)"|(k[A-Z]\w*))')
ENDPOINT = re.compile(r'case Page::k\w+:\s*return "([^"]+)"')
COMMAND = re.compile(r'^\s*\{"([a-z][a-z_-]*)",')
COMMAND_TABLES = ("controllers/ws_code.cpp", "robot/dispatch.cpp", "robot/motions.cpp")


def code_words(src):
    constants = {}
    for path in src.rglob("*"):
        if path.suffix in (".cpp", ".h"):
            for m in CONSTANT.finditer(path.read_text(encoding="utf-8")):
                constants.setdefault(m.group(1), unescape(m.group(2)))
    words = []
    for m in ROUTE.finditer((src / "controllers" / "routes.cpp").read_text(encoding="utf-8")):
        words.append(("route", m.group(1) if m.group(1) else constants.get(m.group(2), m.group(2))))
    # The pages' endpoints: each path is written once, in pages::EndpointPath.
    for m in ENDPOINT.finditer((src / "pages" / "pages.h").read_text(encoding="utf-8")):
        words.append(("route", unescape(m.group(1))))
    for table in COMMAND_TABLES:
        for line in (src / table).read_text(encoding="utf-8").splitlines():
            m = COMMAND.match(line)
            if m:
                words.append(("command word", m.group(1)))
    if not any(kind == "route" for kind, _ in words):
        words.append(("route table", "(none found in controllers/routes.cpp: teach this test where they are)"))
    return words


if __name__ == "__main__":
    sys.exit(main())
