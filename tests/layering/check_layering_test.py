#!/usr/bin/env python3
"""The layering check on a small made-up tree: it passes the tree as drawn, and fails on each kind of
forbidden edge (an include past the table, an include of a private node's header by a node that reaches
it, an include of a library's header by a target that does not link the library), however the include
is spelled: from the root, relative to the including file, or in angle brackets; and the repository's
own table on a few made-up files: a model that includes a window is refused, a window over a model is not."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

TABLE = """\
base        base            lib_base    -
engine      engine          lib_engine  base
internal    engine/internal lib_engine  engine
enginetests engine/tests    -           internal
views       views           lib_views   engine
tools       tools           lib_tools   internal
app         app             -           tools
private internal enginetests,tools
interfaces base/host_face.h
"""

FILES = {
    "base/base.h": "",
    "base/host_face.h": "",
    "base/testing/wait.h": "",
    "engine/face.h": '#include "base/base.h"\n',
    "engine/internal/impl.h": '#include "engine/face.h"\n',
    "engine/internal/impl.cpp": '#include "engine/internal/impl.h"\n#include "impl.h"\n',
    "engine/tests/impl_test.cpp": '#include "engine/internal/impl.h"\n#include "base/testing/wait.h"\n',
    "views/view.cpp": '#include "engine/face.h"\n#include "base/host_face.h"\n',
    "tools/tool.cpp": '#include "engine/internal/impl.h"\n#include <engine/internal/impl.h>\n'
                      '#include "../engine/internal/impl.h"\n#include <vector>\n',
    "app/main.cpp": '#include "tools/tool.h"\n',
    "tools/tool.h": "",
}

# name|folder|type|links|sources, as tests/layering/CMakeLists.txt writes them.
TARGETS = [
    "lib_base|base|STATIC_LIBRARY||",
    "lib_engine|engine|SHARED_LIBRARY|lib_base|internal/impl.cpp",
    "engine_test|engine/tests|EXECUTABLE|lib_engine|impl_test.cpp",
    "lib_views|views|STATIC_LIBRARY|lib_engine|view.cpp",
    "lib_tools|tools|STATIC_LIBRARY|lib_engine|tool.cpp",
    "app|app|EXECUTABLE|lib_tools|main.cpp",
]


# Files under the repository's own table: the models of the editor and of the object browser reach no window.
OWN_TABLE_CASES = [
    ("an object browser model including a window", "objdb/views/models/rows.cpp", "objdb/views/windows/dialog.h",
     "objdb-views may not include objdb/views/windows/dialog.h"),
    ("an editor model including a window", "editor/documents/model.cpp", "editor/windows/window.h",
     "editor may not include editor/windows/window.h"),
]


def run(files, targets, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(root, "layers.txt"), "w", encoding="utf-8") as f:
            f.write(table)
        with open(os.path.join(root, "targets.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(targets) + "\n")
        done = subprocess.run([sys.executable, os.path.join(HERE, "check_layering.py"), "--root", root, "--table",
                               os.path.join(root, "layers.txt"), "--targets", os.path.join(root, "targets.txt")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    faults = []
    code, out = run(FILES, TARGETS)
    if code != 0:
        faults.append(f"the tree as drawn was refused:\n{out}")
    cases = [
        ("an include past the table", {"base/base.h": '#include "views/view.h"\n', "views/view.h": ""}, TARGETS,
         "base may not include views/view.h"),
        ("a private node's header from a node that reaches it but is not listed",
         {"app/main.cpp": '#include "engine/internal/impl.h"\n'}, TARGETS,
         "app may not include engine/internal/impl.h"),
        ("the same, spelled relative to the including file",
         {"app/main.cpp": '#include "tools/tool.h"\n#include "../engine/internal/impl.h"\n'}, TARGETS,
         "app/main.cpp:2: app may not include engine/internal/impl.h"),
        ("the same, spelled in angle brackets",
         {"app/main.cpp": '#include "tools/tool.h"\n#  include <engine/internal/impl.h>\n'}, TARGETS,
         "app/main.cpp:2: app may not include engine/internal/impl.h"),
        ("a relative include that leaves its node", {"base/base.h": '#include "../views/view.h"\n', "views/view.h": ""},
         TARGETS, "base may not include views/view.h"),
        ("a library's header without its link", {}, [t if not t.startswith("lib_views|") else
                                                     "lib_views|views|STATIC_LIBRARY||view.cpp" for t in TARGETS],
         "lib_views includes engine/face.h but does not link lib_engine"),
        ("a library's header, spelled relative, without its link", {"views/view.cpp": '#include "../engine/face.h"\n'},
         [t if not t.startswith("lib_views|") else "lib_views|views|STATIC_LIBRARY||view.cpp" for t in TARGETS],
         "lib_views includes engine/face.h but does not link lib_engine"),
    ]
    for what, changed, targets, expected in cases:
        code, out = run({**FILES, **changed}, targets)
        if code == 0 or expected not in out:
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    with open(os.path.join(HERE, "layers.txt"), encoding="utf-8") as f:
        own_table = f.read()
    for what, model, window, expected in OWN_TABLE_CASES:
        code, out = run({model: "", window: f'#include "{model[:-4]}.h"\n', model[:-4] + ".h": ""}, [], own_table)
        if code != 0:
            faults.append(f"{what}: a window including its model was refused:\n{out}")
        code, out = run({model: f'#include "{window}"\n', window: ""}, [], own_table)
        if code == 0 or expected not in out:
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    for fault in faults:
        print(fault)
    print("layering check: " + ("FAILED" if faults else "passes the drawn tree and refuses each forbidden edge"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
