#!/usr/bin/env python3
"""Checks the dependency graph against the table of allowed edges (layers.txt).

Edges come from two places: the #include lines of every C and C++ source in the tree, and the link
libraries of every target that CMake configured (written by tests/layering/CMakeLists.txt). Prints one
line per fault and exits with 1 when there is any.

    check_layering.py --root SOURCE_DIR --table layers.txt --targets targets.txt
"""
import argparse
import os
import re
import subprocess
import sys

# Every spelling of a C or C++ source or header, included ones (.inl, .inc, .ipp, .tcc) among them: a file
# the check does not read is a file whose includes nobody checks.
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx", ".c++", ".h", ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp",
                     ".tcc", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.M)
SKIPPED_FOLDERS = {"build", "node_modules", ".git"}


class Table:
    def __init__(self, path):
        self.folders = {}  # folder -> node
        self.library = {}  # node -> target name or None
        self.reach = {}  # node -> directly allowed nodes
        self.interfaces = set()
        self.private = {}  # node -> the only other nodes that may include its headers
        self.faults = []
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                fields = line.split()
                if fields[0] == "interfaces":
                    self.interfaces.update(fields[1:])
                    continue
                if fields[0] == "private":
                    if len(fields) != 3:
                        self.faults.append(f"{path}:{number}: expected private, node, includers")
                        continue
                    self.private[fields[1]] = set(fields[2].split(","))
                    continue
                if len(fields) != 4:
                    self.faults.append(f"{path}:{number}: expected node, folders, library, may-reach")
                    continue
                node, folders, library, reach = fields
                for folder in folders.split(","):
                    self.folders[folder.rstrip("/")] = node
                self.library[node] = None if library == "-" else library
                self.reach[node] = set() if reach == "-" else set(reach.split(","))
        for node, targets in self.reach.items():
            for target in targets - set(self.reach):
                self.faults.append(f"table: {node} may reach unknown node {target}")
        for node, includers in self.private.items():
            for other in ({node} | includers) - set(self.reach):
                self.faults.append(f"table: private names unknown node {other}")
        self.closure = {node: self._closure(node) for node in self.reach}

    def _closure(self, node):
        seen, stack = set(), list(self.reach.get(node, ()))
        while stack:
            n = stack.pop()
            if n not in seen:
                seen.add(n)
                stack.extend(self.reach.get(n, ()))
        return seen

    def node_of(self, path):
        """The node of a path relative to the root: its longest listed folder prefix."""
        parts = path.split("/")
        for i in range(len(parts), 0, -1):
            node = self.folders.get("/".join(parts[:i]))
            if node:
                return node
        return None

    def allowed(self, source, target):
        return source == target or target in self.closure.get(source, ())

    def may_include(self, source, target):
        """Reach, and for a private node's headers also a place on its list of includers."""
        if source != target and target in self.private and source not in self.private[target]:
            return False
        return self.allowed(source, target)


def check_table(table):
    """The rules the table itself must keep, so that an upward edge cannot be allowed by editing it."""
    faults = list(table.faults)
    for node, reach in table.closure.items():
        if node in reach:
            faults.append(f"table: cycle through {node}")

    def group(prefix):
        return {n for n in table.reach if n.startswith(prefix)}

    platform = group("platform-")
    product = set(table.reach) - platform
    for node in platform:
        for up in table.closure[node] & product:
            faults.append(f"table: platform node {node} reaches product node {up}")
    reports = group("reports-")
    component = group("component-")
    for node in component:
        for other in table.closure[node] & reports:
            faults.append(f"table: {node} reaches the reports service ({other})")
    for node in reports:
        for other in table.closure[node] & component:
            faults.append(f"table: {node} reaches the component ({other})")
    for other in table.closure.get("component-core", set()) - platform:
        faults.append(f"table: the component's core reaches {other}")
    for other in table.closure.get("objdb-helpers", set()) - platform - {"objdb"}:
        faults.append(f"table: objdb/helpers reaches {other}")
    for node, reach in table.closure.items():
        if table.library.get(node) and node != "platform-testing" and "platform-testing" in reach:
            faults.append(f"table: the library of {node} reaches the test helpers (platform-testing)")
    return faults


def listed_files(root, extensions, skipped):
    """The files below the root that end in one of the extensions, outside the skipped folders: those git
    tracks or would track, or every file where the root is not a git checkout."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard"], check=True,
                                capture_output=True, text=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in skipped]
            listed += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(p for p in listed if p.endswith(extensions) and not skipped & set(p.split("/"))
                  and os.path.isfile(os.path.join(root, p)))


def source_files(root):
    return listed_files(root, SOURCE_EXTENSIONS, SKIPPED_FOLDERS)


def resolve(root, path, header, quoted):
    """The file an include names, relative to the root, as the compiler finds it: a quoted name first
    beside the including file, then (quoted or in angle brackets) from the root, the one include folder
    of the project's own headers. None for a header outside the tree (a system or third-party one)."""
    places = [os.path.dirname(path)] if quoted else []
    for folder in places + [""]:
        name = os.path.normpath(os.path.join(folder, header))
        if not name.startswith("..") and not os.path.isabs(name) and os.path.isfile(os.path.join(root, name)):
            return name.replace(os.sep, "/")
    return None


COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def without_comments(text):
    """The text as the preprocessor reads it for directives: each comment replaced by one space, as the
    compiler does (so `#include /* why */ "x.h"` names x.h and an include inside a block comment is none),
    with the comment's line ends kept so that line numbers stay those of the file. String and character
    literals are kept as they are."""
    def blank(m):
        token = m.group(0)
        if not token.startswith("/"):
            return token
        return " " + "\n" * token.count("\n")
    return COMMENT_OR_LITERAL.sub(blank, text)


def includes_of(root, path):
    """(line, header relative to the root) for each include of a file of the tree, whatever its spelling."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = without_comments(f.read())
    for m in INCLUDE.finditer(text):
        header = resolve(root, path, m.group(1) or m.group(2), m.group(1) is not None)
        if header is not None:
            yield text.count("\n", 0, m.start()) + 1, header


def check_includes(root, table):
    faults = []
    files = source_files(root)
    if not files:
        # A root of no sources (a wrong path, a tree git cannot list) would pass with nothing checked.
        faults.append(f"{root}: no C or C++ source found to check")
    for path in files:
        source = table.node_of(path)
        if source is not None and "internal" in path.split("/")[:-1] and source not in table.private:
            # An internal folder is a library's own business: only a private line keeps others out of it.
            faults.append(f"{path}: in an internal folder, but its node {source} has no private line")
        if source is None:
            # A file outside every node (a new top-level folder, say) would have its includes unchecked.
            faults.append(f"{path}: in no node of the table (give its folder a line)")
            continue
        for number, header in includes_of(root, path):
            target = table.node_of(header)
            if target is None:
                faults.append(f"{path}:{number}: includes {header}, which is in no node of the table")
                continue
            if not table.may_include(source, target):
                faults.append(f"{path}:{number}: {source} may not include {header} ({target})")
    return faults


def read_targets(path):
    """name -> (source folder, type, linked names, sources), from the file CMake writes."""
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("|")
            if len(fields) != 5:
                continue
            name, folder, kind, links, sources = fields
            linked = []
            for item in links.split(";"):
                m = re.fullmatch(r"\$<LINK_ONLY:(.+)>", item)
                linked.append(m.group(1) if m else item)
            targets[name] = (folder, kind, [x for x in linked if x], [s for s in sources.split(";") if s])
    return targets


def check_links(root, table, targets):
    faults = []
    if not targets:
        # An empty or misread targets file would pass every link unchecked.
        faults.append("link: the targets file names no target (was the tree configured?)")
    node_of_target = {name: table.node_of(folder) for name, (folder, _, _, _) in targets.items()}
    for name, (folder, _, linked, _) in sorted(targets.items()):
        source = node_of_target[name]
        for other in linked:
            if other not in targets or source is None or node_of_target[other] is None:
                continue
            if not table.allowed(source, node_of_target[other]):
                faults.append(f"link: {name} ({source}) may not link {other} ({node_of_target[other]})")

    def link_closure(name):
        seen, stack = set(), [name]
        while stack:
            n = stack.pop()
            for other in targets.get(n, (None, None, [], []))[2]:
                if other in targets and other not in seen:
                    seen.add(other)
                    stack.append(other)
        return seen

    # Every target links the library of every node whose headers it includes.
    for name, (folder, kind, _, sources) in sorted(targets.items()):
        source = node_of_target[name]
        if not source or kind == "UTILITY":
            continue
        linked = link_closure(name)
        for src in sources:
            path = os.path.relpath(os.path.join(root, folder, src), root) if not os.path.isabs(src) else \
                os.path.relpath(src, root)
            if path.startswith("..") or not os.path.isfile(os.path.join(root, path)):
                continue
            for number, header in includes_of(root, path):
                owner = table.node_of(header)
                library = table.library.get(owner)
                if owner in (None, source) or not library or library == name or header in table.interfaces:
                    continue
                # Test helpers beside a library are compiled into the tests, not into the library.
                if {"tests", "testing"} & set(header.split("/")[:-1]):
                    continue
                if library not in linked and library in targets:
                    faults.append(f"{path}:{number}: {name} includes {header} but does not link {library}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--targets", required=True)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    table = Table(args.table)
    faults = check_table(table) + check_includes(root, table)
    faults += check_links(root, table, read_targets(args.targets))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} edge(s) break the layering in {os.path.relpath(args.table, root)}")
        return 1
    print("layering: every include and link follows the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
