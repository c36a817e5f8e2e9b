#!/usr/bin/env python3
"""Checks the lock annotations (platform/base/thread_annotations.h) in every source that reaches them.

Reads the compile commands of a configured tree (compile_commands.json, e.g. the plain GCC tree), keeps
the sources whose includes reach the annotations through any header of the tree (libraries, tests, tools
and benches alike), and runs clang++ -fsyntax-only -Wthread-safety -Werror=thread-safety on each, in
parallel, with the tree's defines, include folders and language standard. Nothing is compiled to an
object, so it costs a fraction of a build. First it makes sure clang still reports a known violation, so
that a check that has silently stopped checking cannot pass.

    check_thread_safety.py --root SOURCE_DIR --commands BUILD_DIR/compile_commands.json [--jobs N]
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "layering"))
from check_layering import INCLUDE, resolve  # noqa: E402  (the include reader the layering check uses)

ANNOTATIONS = "platform/base/thread_annotations.h"
CHECK_FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety"]
# A lock taken and a guarded member written without it: what the check exists to refuse.
VIOLATION = f"""#include "{ANNOTATIONS}"
struct Counter {{
  qm::Mutex mutex;
  int value GUARDED_BY(mutex) = 0;
  void Bump() {{ ++value; }}
}};
"""

def includes(root, path, cache={}):
    """The tree's files that `path` includes directly, resolved as the layering check resolves them."""
    if path not in cache:
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        found = (resolve(root, path, m.group(1) or m.group(2), m.group(1) is not None) for m in INCLUDE.finditer(text))
        cache[path] = [header for header in found if header]
    return cache[path]


def reaches_annotations(root, path):
    seen, stack = set(), [path]
    while stack:
        current = stack.pop()
        if current == ANNOTATIONS:
            return True
        for header in includes(root, current):
            if header not in seen:
                seen.add(header)
                stack.append(header)
    return False


def clang_command(entry, clang):
    """The entry's command for clang: its defines, include folders and standard, no warnings of GCC's
    and no output; the check's own flags added."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [clang], False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or word.startswith(("-W", "-O", "-g")) or word == entry["file"]:
            continue
        kept.append(word)
    return kept + CHECK_FLAGS + [entry["file"]]


def run(command, directory):
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--clang", default="clang++")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    with open(args.commands, encoding="utf-8") as f:
        entries = json.load(f)

    with tempfile.TemporaryDirectory() as folder:
        probe = os.path.join(folder, "violation.cpp")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(VIOLATION)
        code, out = run([args.clang, "-std=c++20", "-I", root] + CHECK_FLAGS + [probe], folder)
    if code == 0 or "-Wthread-safety" not in out:
        print(f"thread safety: clang did not refuse a known violation (exit {code}):\n{out}")
        return 1

    chosen = []
    for entry in entries:
        path = os.path.relpath(os.path.abspath(os.path.join(entry["directory"], entry["file"])), root)
        if not path.startswith("..") and reaches_annotations(root, path):
            chosen.append((path, entry))
    if not chosen:
        # Commands of another tree, or an include reader that no longer finds the annotations, would
        # check nothing and pass.
        print(f"thread safety: none of the {len(entries)} sources in {args.commands} reaches {ANNOTATIONS}")
        return 1
    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = pool.map(lambda item: (item[0], run(clang_command(item[1], args.clang), item[1]["directory"])),
                           chosen)
        for path, (code, out) in results:
            if code != 0:
                faults.append(f"== {path}\n{out}")
    for fault in faults:
        print(fault)
    print(f"thread safety: {len(chosen)} of {len(entries)} sources reach the annotations; "
          f"{len(faults)} refused")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
