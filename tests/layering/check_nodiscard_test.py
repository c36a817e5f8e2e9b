#!/usr/bin/env python3
"""The nodiscard check on a small made-up tree: it passes the tree as drawn, and fails with one mark
removed (also behind an attribute or a template head of several parameters), with a deliberate discard
that names no function or names no header, with an unmarked namesake of a discard in another header, with
a status type other than HRESULT left unmarked, and with a folder listed as not yet marked that has nothing left to mark; interface
methods, tests' own headers and the folders not yet marked stay out of it."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

FILES = {
    "com/arith.h": "#pragma once\n"
                   "[[nodiscard]] HRESULT VarAdd(const VARIANT* left, const VARIANT* right, VARIANT* result);\n"
                   "[[nodiscard]] HRESULT VarSub(const VARIANT* left, const VARIANT* right, VARIANT* result);\n"
                   "constexpr HRESULT VARCMP_LT = 0;  // HRESULT Hidden(int) in a comment\n"
                   "typedef HRESULT (*Operator)(const VARIANT*, const VARIANT*, VARIANT*);\n",
    "com/object.h": "#pragma once\n"
                    "struct IThing {\n"
                    "  virtual HRESULT STDMETHODCALLTYPE Run(int) = 0;\n"
                    "  virtual HRESULT Stop() = 0;\n"
                    "};\n"
                    "class Thing : public IThing {\n"
                    " public:\n"
                    "  HRESULT STDMETHODCALLTYPE Run(int) override;\n"
                    "  HRESULT Stop() override { return S_OK; }\n"
                    "  [[nodiscard]] static HRESULT Create(\n"
                    "      Thing** out);\n"
                    " private:\n"
                    "  [[nodiscard]] HRESULT load();\n"
                    "};\n",
    "base/file.h": "#pragma once\n"
                   "[[nodiscard]] ReplaceResult ReplaceFile(const char* path);\n"
                   "HRESULT Log(const char* text);\n",
    "com/tests/helpers.h": "HRESULT Helper();\n",
    "base/testing/wait.h": "HRESULT Wait();\n",
    "old/legacy.h": "HRESULT Legacy();\n",
    "com/server.h": "#pragma once\n"
                    "extern \"C\" {\n"
                    "[[nodiscard]] __attribute__((visibility(\"default\"))) HRESULT DllRegisterServer();\n"
                    "}\n"
                    "template <class T, class R>\n"
                    "[[nodiscard]] HRESULT resultOf(T& self, HRESULT (T::*getter)(R*));\n",
    "other/log.h": "[[nodiscard]] HRESULT Log(int level, const char* text);\n",
}
DISCARDS = "base/file.h: Log  # a log line that cannot be written is not the caller's fault\n"
UNMARKED = "old\n"


def run(files, discards, unmarked=UNMARKED):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(root, "discards.txt"), "w", encoding="utf-8") as f:
            f.write(discards)
        with open(os.path.join(root, "unmarked.txt"), "w", encoding="utf-8") as f:
            f.write(unmarked)
        done = subprocess.run([sys.executable, os.path.join(HERE, "check_nodiscard.py"), "--root", root,
                               "--discards", os.path.join(root, "discards.txt"), "--unmarked",
                               os.path.join(root, "unmarked.txt")], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    faults = []
    code, out = run(FILES, DISCARDS)
    if code != 0:
        faults.append(f"the tree as drawn was refused:\n{out}")
    arith = FILES["com/arith.h"]
    cases = [
        ("a free function with its mark removed",
         {"com/arith.h": arith.replace("[[nodiscard]] HRESULT VarSub", "HRESULT VarSub")}, DISCARDS,
         "com/arith.h:3: VarSub returns a status"),
        ("a static member with its mark removed",
         {"com/object.h": FILES["com/object.h"].replace("[[nodiscard]] static", "static")}, DISCARDS,
         "com/object.h:10: Create returns a status"),
        ("a private member with its mark removed",
         {"com/object.h": FILES["com/object.h"].replace("[[nodiscard]] HRESULT load", "HRESULT load")}, DISCARDS,
         "com/object.h:13: load returns a status"),
        ("another status type with its mark removed",
         {"base/file.h": FILES["base/file.h"].replace("[[nodiscard]] ReplaceResult", "ReplaceResult")}, DISCARDS,
         "base/file.h:2: ReplaceFile returns a status"),
        ("an unmarked function that is not listed", {}, "", "base/file.h:3: Log returns a status"),
        ("a deliberate discard that names no unmarked function", {}, DISCARDS + "com/arith.h: VarAdd  # gone\n",
         "deliberate discards: com/arith.h: VarAdd names no unmarked function"),
        ("a function behind an attribute with its mark removed",
         {"com/server.h": FILES["com/server.h"].replace("[[nodiscard]] __attribute__", "__attribute__")}, DISCARDS,
         "com/server.h:3: DllRegisterServer returns a status"),
        ("a template of two parameters with its mark removed",
         {"com/server.h": FILES["com/server.h"].replace("[[nodiscard]] HRESULT resultOf", "HRESULT resultOf")},
         DISCARDS, "com/server.h:6: resultOf returns a status"),
        ("an unmarked namesake of a deliberate discard in another header",
         {"other/log.h": FILES["other/log.h"].replace("[[nodiscard]] ", "")}, DISCARDS,
         "other/log.h:1: Log returns a status"),
        ("a deliberate discard by name alone", {}, "Log  # no header\n", "expected `header: function`"),
    ]
    for what, changed, discards, expected in cases:
        code, out = run({**FILES, **changed}, discards)
        if code == 0 or expected not in out:
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    for what, changed, unmarked, expected in [
        ("a folder not yet marked that has nothing left to mark", {"old/legacy.h": "[[nodiscard]] HRESULT Legacy();\n"},
         UNMARKED, "unmarked folders: old has nothing left to mark"),
        ("a folder taken off the list too early", {}, "", "old/legacy.h:1: Legacy returns a status"),
    ]:
        code, out = run({**FILES, **changed}, DISCARDS, unmarked)
        if code == 0 or expected not in out:
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    for fault in faults:
        print(fault)
    print("nodiscard check: " + ("FAILED" if faults else "passes the drawn tree and refuses each unmarked status"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
