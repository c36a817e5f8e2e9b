#!/usr/bin/env python3
"""The layering check on a small made-up tree: it passes the tree as drawn, and fails on each kind of
forbidden edge (an include past the table, an include of a private node's header by a node that reaches
it, an include of a library's header by a target that does not link the library), however the include
is spelled: from the root, relative to the including file, in angle brackets or behind a comment, in any
kind of C or C++ file; a file in a folder of no node; and the repository's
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


# Files under the repository's own table: each names a file, a header it includes, and the fault expected
# (None: the include is allowed). The models of the editor and of the object browser reach no window; the
# parts of the COM layer: VARIANT and the runtime know nothing of each other, the dispatch helpers stand
# over VARIANT; the layers of the object database engine reach only the layers below them.
OWN_TABLE_INCLUDES = [
    ("an object browser model including a window", "objdb/views/models/rows.cpp", "objdb/views/windows/dialog.h",
     "objdb-views may not include objdb/views/windows/dialog.h"),
    ("an object browser window over its model", "objdb/views/windows/dialog.cpp", "objdb/views/models/rows.h", None),
    ("an editor model including a window", "editor/documents/model.cpp", "editor/windows/window.h",
     "editor may not include editor/windows/window.h"),
    ("an editor window over its model", "editor/windows/window.cpp", "editor/documents/model.h", None),
    ("the VARIANT layer including the COM runtime", "platform/com/variant/convert.cpp",
     "platform/com/runtime/activation.h", "platform-com-variant may not include platform/com/runtime/activation.h"),
    ("the COM runtime including the VARIANT layer", "platform/com/runtime/moniker.cpp", "platform/com/variant/variant.h",
     "platform-com-runtime may not include platform/com/variant/variant.h"),
    ("the VARIANT layer including a dispatch helper", "platform/com/variant/variant.cpp",
     "platform/com/dispatch/dispatch_table.h", "platform-com-variant may not include platform/com/dispatch/dispatch_table.h"),
    ("the core including the VARIANT layer", "platform/com/core/bstr.cpp", "platform/com/variant/variant.h",
     "platform-com-core may not include platform/com/variant/variant.h"),
    ("a dispatch helper over VARIANT", "platform/com/dispatch/dispatch_call.cpp", "platform/com/variant/variant.h", None),
    ("the runtime over the core", "platform/com/runtime/activation.cpp", "platform/com/core/unknown.h", None),
    ("the pages including the VBScript interpreter", "platform/pages/page_engine.cpp",
     "platform/script/vbscript/vbscript_interpreter.h",
     "platform-pages may not include platform/script/vbscript/vbscript_interpreter.h"),
    ("the object database including the JScript engine", "objdb/engine/internal/methods/method_inst.cpp",
     "platform/script/jscript/jscript_engine.h",
     "objdb-engine-methods may not include platform/script/jscript/jscript_engine.h"),
    ("the VBScript interpreter over the engine interface", "platform/script/vbscript/vbscript_engine.cpp",
     "platform/script/script_engine.h", None),
    ("the face of the engines including a language's engine", "platform/script/script_engine.cpp",
     "platform/script/jscript/jscript_engine.h", "platform-script may not include platform/script/jscript/jscript_engine.h"),
    ("a library above the registry including its hive format", "objdb/helpers/ovobj.cpp",
     "platform/registry/internal/hive_format.h", "objdb-helpers may not include platform/registry/internal/hive_format.h"),
    ("the registry's tests over its hive format", "platform/registry/tests/hive_test.cpp",
     "platform/registry/internal/hive_format.h", None),
    ("the component including the page objects' internals", "component/object/browser_obj.cpp",
     "platform/pages/internal/page_objects_internal.h",
     "component-object may not include platform/pages/internal/page_objects_internal.h"),
    ("the web host's pages including the page objects' internals", "platform/pages/page_engine.cpp",
     "platform/pages/internal/page_objects_internal.h",
     "platform-pages may not include platform/pages/internal/page_objects_internal.h"),
    ("the pages including the web host's server core", "platform/pages/page_engine.cpp",
     "platform/web/internal/http_server_internal.h",
     "platform-pages may not include platform/web/internal/http_server_internal.h"),
    ("the web host's program including its server core", "platform/web/qmweb_main.cpp",
     "platform/web/internal/http_server_internal.h",
     "platform-web may not include platform/web/internal/http_server_internal.h"),
    ("the web host's tests over its server core", "platform/web/tests/web_host_test.cpp",
     "platform/web/internal/http_server_internal.h", None),
    ("the engine's types including the method instances", "objdb/engine/internal/types/type_paths.cpp",
     "objdb/engine/internal/methods/method_inst.h",
     "objdb-engine-core may not include objdb/engine/internal/methods/method_inst.h"),
    ("the engine's value text including a kind", "objdb/engine/internal/persist/value_text.cpp",
     "objdb/engine/internal/kinds/kinds_ppp.h", "objdb-engine-core may not include objdb/engine/internal/kinds/kinds_ppp.h"),
    ("the kinds including the record sets", "objdb/engine/internal/kinds/kinds_any.cpp",
     "objdb/engine/internal/data/recordset_type.h",
     "objdb-engine-kinds may not include objdb/engine/internal/data/recordset_type.h"),
    ("the method instances including the documents", "objdb/engine/internal/methods/method_inst.cpp",
     "objdb/engine/internal/documents/root.h", "objdb-engine-methods may not include objdb/engine/internal/documents/root.h"),
    ("the database kind including the documents", "objdb/engine/internal/data/kinds_database.cpp",
     "objdb/engine/internal/documents/exports.h",
     "objdb-engine-data may not include objdb/engine/internal/documents/exports.h"),
    ("the documents over the record sets", "objdb/engine/internal/documents/root.cpp",
     "objdb/engine/internal/data/recordset_type.h", None),
    ("the method kinds over the text kinds", "objdb/engine/internal/methods/kinds_method.h",
     "objdb/engine/internal/kinds/kinds_string.h", None),
    ("the kinds over the value storage", "objdb/engine/internal/kinds/kinds_array.cpp",
     "objdb/engine/internal/values/value_storage.h", None),
    ("an object database tool including the engine's internals", "objdb/tools/ovdoc.cpp",
     "objdb/engine/internal/documents/root.h", None),
    ("the object browser including the engine's internals", "objdb/views/models/rows.cpp",
     "objdb/engine/internal/documents/root.h", "objdb-views may not include objdb/engine/internal/documents/root.h"),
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
        ("a file in a folder of no node", {"newtop/x.cpp": '#include "base/base.h"\n'}, TARGETS,
         "newtop/x.cpp: in no node of the table"),
        ("an include of a header in a folder of no node", {"base/base.h": '#include "newtop/x.h"\n', "newtop/x.h": ""},
         TARGETS, "base/base.h:1: includes newtop/x.h, which is in no node"),
        ("an include in an .inl file", {"base/detail.inl": '#include "views/view.h"\n', "views/view.h": ""}, TARGETS,
         "base/detail.inl:1: base may not include views/view.h"),
        ("an include with a comment before its name",
         {"base/base.h": '#include /* why */ "views/view.h"\n', "views/view.h": ""}, TARGETS,
         "base/base.h:1: base may not include views/view.h"),
        ("an include after a comment of two lines, named by its own line",
         {"base/base.h": '/* one\n   two */\n#include "views/view.h"\n', "views/view.h": ""}, TARGETS,
         "base/base.h:3: base may not include views/view.h"),
        ("an internal folder whose node is not private",
         {"views/internal/detail.h": '#include "engine/face.h"\n'}, TARGETS,
         "views/internal/detail.h: in an internal folder, but its node views has no private line"),
        ("an include in a folder with no line of its own, under its parent's rules",
         {"base/sub/deeper.h": '#include "views/view.h"\n', "views/view.h": ""}, TARGETS,
         "base/sub/deeper.h:1: base may not include views/view.h"),
    ]
    # Neighbours of the refusals above that the compiler would not see as an edge, or that the table allows.
    accepted = [
        ("an include inside a block comment", {"base/base.h": '/*\n#include "views/view.h"\n*/\n', "views/view.h": ""}),
        ("an include inside a line comment", {"base/base.h": '// #include "views/view.h"\n', "views/view.h": ""}),
        ("a comment opener inside a string", {"base/base.h": 'const char* s = "/*";\n#include "base/host_face.h"\n'}),
        ("a folder with no line of its own including what its parent may",
         {"engine/sub/x.cpp": '#include "base/base.h"\n'}),
    ]
    for what, changed in accepted:
        code, out = run({**FILES, **changed}, TARGETS)
        if code != 0:
            faults.append(f"{what}: refused:\n{out}")
    for what, changed, targets, expected in cases:
        code, out = run({**FILES, **changed}, targets)
        if code == 0 or expected not in out:
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    with open(os.path.join(HERE, "layers.txt"), encoding="utf-8") as f:
        own_table = f.read()
    for what, source, header, expected in OWN_TABLE_INCLUDES:
        code, out = run({source: f'#include "{header}"\n', header: ""}, ["outside|outside|UTILITY||"], own_table)
        if expected is None and code != 0:
            faults.append(f"{what}: the include was refused:\n{out}")
        if expected is not None and (code == 0 or expected not in out):
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    # A check with nothing to read must fail rather than pass having checked nothing.
    for what, files, targets, expected in [
        ("an empty targets file", FILES, [], "names no target"),
        ("a root with no source", {}, TARGETS, "no C or C++ source found"),
    ]:
        code, out = run(files, targets)
        if code == 0 or expected not in out:
            faults.append(f"{what}: expected a fault naming \"{expected}\", got exit {code}:\n{out}")
    for fault in faults:
        print(fault)
    print("layering check: " + ("FAILED" if faults else "passes the drawn tree and refuses each forbidden edge"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
