#!/usr/bin/env python3
"""Checks that every result that can fail is one the compiler makes a caller look at.

A function declared in a header of the tree (outside tests and testing folders) that returns HRESULT or
another status type below must be marked [[nodiscard]], or be listed in the file of deliberate discards
(one `header: function` a line, each with a comment saying why its result may be dropped). The folders of the
file of unmarked folders are not marked yet: a function there is let through, and a folder listed with
nothing left to mark is a fault, so that the list only shrinks. Virtual functions
(interface methods and their overrides) are left out: a call through an interface names the interface's
declaration, which the interface's own contract governs. Prints one line per fault and exits with 1 when
there is any.

    check_nodiscard.py --root SOURCE_DIR --discards discards.txt --unmarked unmarked.txt
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layering import listed_files  # noqa: E402  (the layering check's file listing)

# The types that say whether a call worked. A type marked [[nodiscard]] itself needs no mark on its
# functions, so it is not listed.
STATUS_TYPES = ("HRESULT", "ReplaceResult")
HEADER_EXTENSIONS = (".h", ".hpp")
SKIPPED_FOLDERS = {"build", "node_modules", ".git", "tests", "testing", "third_party"}
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
PREPROCESSOR = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
DECLARATION = re.compile(r'\b(' + "|".join(STATUS_TYPES) + r')\s+(STDMETHODCALLTYPE\s+)?([A-Za-z_]\w*)\s*\(')


def blank(m):
    """The match with every character but newlines made a space, so that offsets and lines keep."""
    return re.sub(r"[^\n]", " ", m.group(0))


def balanced_end(text, i, opening, closing):
    """The index just past the bracket that closes the one at i (or the text's end)."""
    depth = 0
    for j in range(i, len(text)):
        depth += (text[j] == opening) - (text[j] == closing)
        if depth == 0:
            return j + 1
    return len(text)


HEAD = re.compile(r"\b(?:__attribute__|__declspec|alignas)\s*(?=\()|\btemplate\s*(?=<)")


def without_heads(prefix):
    """A declaration's prefix without its attributes (`__attribute__((...))`, `__declspec(...)`) and template
    heads (`template <class A, class B>`), whose brackets and commas say nothing of what is declared."""
    while True:
        m = HEAD.search(prefix)
        if not m:
            return prefix
        opening = prefix[m.end()]
        end = balanced_end(prefix, m.end(), opening, ")" if opening == "(" else ">")
        prefix = prefix[:m.start()] + " " + prefix[end:]


def headers(root):
    return listed_files(root, HEADER_EXTENSIONS, SKIPPED_FOLDERS)


def declarations(text):
    """(line, name, marked) for each function returning a status type that is not virtual."""
    text = PREPROCESSOR.sub(blank, COMMENT_OR_TEXT.sub(blank, text))
    for m in DECLARATION.finditer(text):
        if m.group(2):  # an interface method (STDMETHODCALLTYPE)
            continue
        start = max(text.rfind(c, 0, m.start()) for c in ";{}")
        prefix = without_heads(text[start + 1:m.start()])
        # Access labels end with a colon; what follows the last one is this declaration's own prefix.
        prefix = re.split(r"\b(?:public|protected|private)\s*:", prefix)[-1]
        if re.search(r"\b(?:virtual|friend|typedef|using|return)\b|[=(,]", prefix):
            continue
        # The end of the parameter list, then what follows it up to the body or the semicolon.
        depth, i = 0, m.end() - 1
        while i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            if depth == 0:
                break
            i += 1
        tail = re.match(r"[^;{]*", text[i + 1:]).group(0)
        if re.search(r"\b(?:override|final)\b|=\s*0\b", tail):
            continue
        yield text.count("\n", 0, m.start(1)) + 1, m.group(3), "nodiscard" in prefix


def read_list(path):
    """The first word of each line that is not a comment."""
    with open(path, encoding="utf-8") as f:
        return {line.split("#", 1)[0].split()[0] for line in f if line.split("#", 1)[0].strip()}


def read_discards(path):
    """(header, function) for each `header: function` line that is not a comment: one entry excuses the
    function of that name in that header only, not its namesakes elsewhere."""
    entries, faults = set(), []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r"(\S+):\s*([A-Za-z_]\w*)", line)
            if not m:
                faults.append(f"deliberate discards:{number}: expected `header: function`, got {line!r}")
                continue
            entries.add((m.group(1), m.group(2)))
    return entries, faults


def check(root, discards, unmarked):
    faults, used = [], set()
    found = headers(root)
    if not found:
        faults.append(f"{root}: no header found to check")
    for path in found:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, name, marked in declarations(text):
            if marked:
                continue
            folders = {folder for folder in unmarked if path.startswith(folder.rstrip("/") + "/")}
            if (path, name) in discards or folders:
                used |= {(path, name)} | folders
                continue
            faults.append(f"{path}:{line}: {name} returns a status but is not [[nodiscard]] "
                          "(mark it, or list it with a reason among the deliberate discards)")
    for path, name in sorted(discards - used):
        faults.append(f"deliberate discards: {path}: {name} names no unmarked function")
    for folder in sorted(unmarked - used):
        faults.append(f"unmarked folders: {folder} has nothing left to mark; take it off the list")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--discards", required=True)
    parser.add_argument("--unmarked", required=True)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    discards, faults = read_discards(args.discards)
    faults += check(root, discards, read_list(args.unmarked))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} status result(s) a caller may drop unseen")
        return 1
    print("nodiscard: every status result is marked or listed as a deliberate discard")
    return 0


if __name__ == "__main__":
    sys.exit(main())
