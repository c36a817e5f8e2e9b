#!/usr/bin/env python3
"""The layout check (scripts/format.sh --check) on small made-up checkouts: it passes a tree laid out as
.clang-format says and fails, naming the cause, on a file laid out otherwise, on a checkout with no C or
C++ file, and when clang-format is not there to ask: a check that cannot look must not pass."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

CASES = [
    # name, files of the checkout, clang-format to use, expected exit, text the output must hold
    ("a laid-out file passes", {"a.cpp": "int x = 1;\n"}, "clang-format", 0, "laid out"),
    ("a file laid out otherwise fails, named", {"a.cpp": "int x = 1;\n", "b.cpp": "int  y=2 ;\n"},
     "clang-format", 1, "b.cpp"),
    ("no C or C++ file fails", {"notes.txt": "text\n"}, "clang-format", 1, "nothing was checked"),
    ("clang-format missing fails", {"a.cpp": "int x = 1;\n"}, "qm-no-such-clang-format", 1, "not installed"),
]


def run_case(files, clang_format):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "format.sh"), os.path.join(root, "scripts"))
        shutil.copy(os.path.join(ROOT, ".clang-format"), root)
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        env = dict(os.environ, CLANG_FORMAT=clang_format)
        done = subprocess.run(["bash", os.path.join(root, "scripts", "format.sh"), "--check"], env=env,
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = 0
    for name, files, clang_format, expected, text in CASES:
        code, out = run_case(files, clang_format)
        if code != expected or text not in out:
            failures += 1
            print(f"FAIL {name}: expected exit {expected} with {text!r}, got exit {code}:\n{out}")
        else:
            print(f"ok   {name}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
