#!/usr/bin/env python3
"""Checks that every library of src/ uses only the libraries drawn below it in the design's
layer drawing, judged both by its CMake links and by the #include lines of its files (every
library sees all of src/ as an include folder, so links alone would not catch an include that
climbs).

  scripts/check-layers.py [--root DIR]     check the tree (default: this repository)
  scripts/check-layers.py --self-test      check that made-up trees with every kind of
                                           fault are refused, and a sound one passes

A folder's core library may use the core libraries drawn below it. Its ui/ library may use
its own core library, the core libraries below it and the ui/ libraries of the folders below
it. Nothing uses a library drawn beside it (the controller and machine_ui) or above it. The
simulator stands apart and uses only base, hid, protocol and store.

An include is judged by the file it names, found as the compiler would find it (beside the
including file, then in src/), whatever its spelling; one that cannot be found is judged by
its first folder, also when spelt in other letters. A link is judged by the library that
links and the library linked, wherever the CMake file that says so lies; a library is known
by the folder whose CMake file makes it (aliases follow their target), and every source file
of a library lies in that library's own folder. Exit code 0 when sound, 1 with a line per
fault.
"""
import os
import posixpath
import re
import sys
import tempfile

# The layers from the bottom up; folders on one rank are drawn side by side.
RANKS = {
    "base": 0,
    "hid": 1,
    "protocol": 2,
    "store": 3,
    "archive": 4,
    "reports": 5,
    "controller": 6,
    "machine_ui": 6,
    "shell": 7,
}
# The simulator's own rule: it uses only these.
APART = {"sim": {"base", "hid", "protocol", "store"}}
FOLDERS = set(RANKS) | set(APART)
SOURCES = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
COMMAND = re.compile(r"\b(add_library|target_link_libraries|target_sources)\s*\((.*?)\)", re.S)


def allowed(user, user_ui, used, used_ui):
    """Whether library (user, user_ui) may use library (used, used_ui)."""
    if used_ui and not user_ui:
        return False  # a core library never uses a widget library
    if used == user:
        return True  # its own core (a ui/ library), or itself
    if user in APART:
        return used in APART[user]
    if used in APART:
        return False  # only the programs and the tests use the simulator
    return RANKS[used] < RANKS[user]


def place_of(rel):
    """(folder, ui) of a path relative to src/, or None when it is not in a drawn folder."""
    parts = [p for p in rel.split("/") if p not in ("", ".")]
    if not parts:
        return None
    folder = parts[0]
    if folder not in FOLDERS:
        lowered = folder.lower()
        if lowered not in FOLDERS:
            return None
        folder = lowered
    return folder, len(parts) > 1 and parts[1].lower() == "ui"


def included(src, including_dir, name):
    """Where, relative to src/, an include names: beside the including file, then in src/."""
    name = name.replace("\\", "/")
    for base in (including_dir, src):
        candidate = posixpath.normpath(posixpath.join(base, name))
        if os.path.exists(candidate):
            rel = os.path.relpath(candidate, src).replace(os.sep, "/")
            return None if rel.startswith("..") else rel
    rel = posixpath.normpath(name)
    return None if rel.startswith("..") else rel


def words(args):
    return [w for w in re.split(r"\s+", args.strip()) if w]


def check(root):
    faults = []
    src = os.path.join(root, "src")
    # Every CMake file of the tree that can make or link a library of src/.
    cmake_files = [os.path.join(root, "CMakeLists.txt")]
    for dirpath, _, files in os.walk(src):
        if "CMakeLists.txt" in files:
            cmake_files.append(os.path.join(dirpath, "CMakeLists.txt"))
    commands = []
    for path in cmake_files:
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for kind, args in COMMAND.findall(text):
            commands.append((path, kind, words(args)))

    # The libraries: made by add_library in a folder's CMake file (aliases follow their target).
    libraries = {}
    aliases = {}
    for path, kind, w in commands:
        if kind != "add_library" or not w:
            continue
        if len(w) > 2 and w[1] == "ALIAS":
            aliases[w[0]] = w[2]
            continue
        rel = os.path.relpath(os.path.dirname(path), src).replace(os.sep, "/")
        place = place_of(rel) if not rel.startswith("..") else None
        if place is None:
            faults.append(f"{os.path.relpath(path, root)}: library {w[0]} made outside src/'s folders")
            continue
        libraries[w[0]] = (place, os.path.dirname(path))

    def library(name):
        for _ in range(10):
            if name not in aliases:
                break
            name = aliases[name]
        return libraries.get(name)

    def own_sources(path, target, sources):
        lib = library(target)
        if lib is None:
            return
        (folder, ui), folder_path = lib
        for s in sources:
            if s in ("STATIC", "SHARED", "OBJECT", "INTERFACE", "PUBLIC", "PRIVATE") or "$" in s:
                continue
            if not s.endswith(SOURCES):
                continue
            full = posixpath.normpath(posixpath.join(os.path.dirname(path), s))
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            if rel.startswith("..") or place_of(rel) != (folder, ui):
                faults.append(f"{os.path.relpath(path, root)}: {target} compiles {s}, "
                              "a file of another library")

    for path, kind, w in commands:
        shown = os.path.relpath(path, root)
        if kind == "add_library" and w and not (len(w) > 2 and w[1] == "ALIAS"):
            own_sources(path, w[0], w[1:])
        elif kind == "target_sources" and w:
            own_sources(path, w[0], w[1:])
        elif kind == "target_link_libraries" and w:
            user = library(w[0])
            if user is None:
                continue  # a program or a test: it may use any library
            (folder, ui), _ = user
            for used_name in w[1:]:
                if "${" in used_name or "$<" in used_name:
                    faults.append(f"{shown}: {w[0]} links {used_name}, which cannot be judged")
                    continue
                used = library(used_name)
                if used is None:
                    continue  # not a library of src/ (Qt, threads, hidapi)
                if not allowed(folder, ui, *used[0]):
                    faults.append(f"{shown}: {w[0]} links {used_name}")

    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in FOLDERS:
            faults.append(f"src/{folder}: a folder the layer drawing does not place")
            continue
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            rel_dir = os.path.relpath(dirpath, src).replace(os.sep, "/")
            user = place_of(rel_dir)
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    rel = included(src, dirpath, inc)
                    used = place_of(rel) if rel else None
                    if used and not allowed(*user, *used):
                        faults.append(f"{os.path.relpath(path, root)}: includes {inc}")
    return faults


def self_test():
    """Made-up trees: each fault is found, a sound tree passes."""
    def tree(files):
        root = tempfile.mkdtemp(prefix="layers-")
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return root

    sound = {
        "CMakeLists.txt": "project(x)\n",
        "src/base/CMakeLists.txt": "add_library(mx40d_base STATIC Clock.cpp)\n",
        "src/base/Clock.h": "#include <string>\n",
        "src/base/ui/CMakeLists.txt": "add_library(mx40d_base_ui STATIC Latin1.cpp)\n",
        "src/base/ui/Latin1.h": "\n",
        "src/protocol/CMakeLists.txt": "add_library(mx40d_protocol STATIC Info.cpp)\n",
        "src/protocol/MachineInfo.h": '#include "base/Clock.h"\n',
        "src/store/CMakeLists.txt": "add_library(mx40d_store STATIC LogDatabase.cpp)\n"
                                    "target_link_libraries(mx40d_store PUBLIC mx40d_base\n    mx40d_protocol)\n",
        "src/store/LogDatabase.cpp": '#include "protocol/MachineInfo.h"\n#include "base/Clock.h"\n#include "LogDatabase.h"\n',
        "src/store/LogDatabase.h": "\n",
        "src/reports/CMakeLists.txt": "add_library(mx40d_reports STATIC Text.cpp Export.cpp)\n"
                                      "target_link_libraries(mx40d_reports PUBLIC mx40d_store)\n",
        "src/reports/Text.h": "\n",
        "src/reports/Export.cpp": '#include "reports/Text.h"\n',
        "src/reports/ui/CMakeLists.txt": "add_library(mx40d_reports_ui STATIC View.cpp)\n"
                                         "target_link_libraries(mx40d_reports_ui PUBLIC mx40d_reports mx40d_base_ui Qt6::Widgets)\n",
        "src/reports/ui/View.h": "\n",
        "src/reports/ui/View.cpp": '#include "base/ui/Latin1.h"\n#include "reports/Text.h"\n#include "View.h"\n',
        "src/machine_ui/CMakeLists.txt": "add_library(mx40d_machine_ui STATIC PortTable.cpp)\n",
        "src/machine_ui/PortTable.h": "\n",
        "src/machine_ui/ui/CMakeLists.txt": "add_library(mx40d_machine_ui_ui STATIC Dialogs.cpp)\n"
                                            "target_link_libraries(mx40d_machine_ui_ui PUBLIC mx40d_reports_ui mx40d_machine_ui)\n",
        "src/machine_ui/ui/Dialogs.h": "\n",
        "src/controller/CMakeLists.txt": "add_library(mx40d_controller STATIC Controller.cpp)\n",
        "src/controller/Controller.h": "\n",
        "src/sim/CMakeLists.txt": "add_library(mx40d_sim STATIC Sim.cpp)\n",
        "src/sim/Sim.cpp": '#include "store/LogDatabase.h"\n#include <hid/HidBackend.h>\n',
        "src/shell/CMakeLists.txt": "add_library(mx40d_shell STATIC Hub.cpp)\n"
                                    "target_link_libraries(mx40d_shell PUBLIC mx40d_controller mx40d_hid_hidapi)\n",
        "src/hid/CMakeLists.txt": "add_library(mx40d_hid STATIC HidTransport.cpp)\n"
                                  "add_library(mx40d_hid_hidapi STATIC Hidapi.cpp)\n",
        "src/hid/HidBackend.h": "\n",
    }
    found = check(tree(sound))
    if found:
        print("self-test: a sound tree was refused:", found)
        return 1
    cases = {
        "an include that climbs": {"src/store/LogDatabase.cpp": '#include "reports/Text.h"\n'},
        "an include in angle brackets": {"src/store/LogDatabase.cpp": "#include <reports/Text.h>\n"},
        "an include through ..": {"src/store/LogDatabase.cpp": '#include "../reports/Text.h"\n'},
        "an include through a folder and back": {"src/store/LogDatabase.cpp": '#include "base/../reports/Text.h"\n'},
        "an include spelt with a backslash": {"src/store/LogDatabase.cpp": '#include "reports\\\\Text.h"\n'},
        "an include spelt in capitals": {"src/store/LogDatabase.cpp": '#include "Reports/Missing.h"\n'},
        "an include beside": {"src/controller/Controller.cpp": '#include "machine_ui/PortTable.h"\n'},
        "a ui/ header beside the core file": {"src/reports/Export.cpp": '#include "ui/View.h"\n'},
        "a widget include in a core library": {"src/reports/Export.cpp": '#include "reports/ui/View.h"\n'},
        "a ui include of a folder above": {"src/reports/ui/View.cpp": '#include "machine_ui/ui/Dialogs.h"\n'},
        "an include in a .hpp file": {"src/store/Extra.hpp": '#include "reports/Text.h"\n'},
        "the simulator using reports": {"src/sim/Sim.cpp": '#include "reports/Text.h"\n'},
        "a library using the simulator": {"src/shell/Hub.cpp": '#include "sim/Sim.h"\n', "src/sim/Sim.h": "\n"},
        "a link that climbs": {"src/controller/CMakeLists.txt": "add_library(mx40d_controller STATIC Controller.cpp)\ntarget_link_libraries(mx40d_controller PUBLIC\n    mx40d_protocol mx40d_reports_ui)\n"},
        "a link beside": {"src/machine_ui/CMakeLists.txt": "add_library(mx40d_machine_ui STATIC PortTable.cpp)\ntarget_link_libraries(mx40d_machine_ui PUBLIC mx40d_controller)\n"},
        "a link beside, the other way": {"src/controller/CMakeLists.txt": "add_library(mx40d_controller STATIC Controller.cpp)\ntarget_link_libraries(mx40d_controller PUBLIC mx40d_machine_ui)\n"},
        "a core library linking its own ui/": {"src/reports/ui/CMakeLists.txt": "add_library(mx40d_reports_ui STATIC View.cpp)\ntarget_link_libraries(mx40d_reports PUBLIC mx40d_reports_ui)\n"},
        "a link written in another folder's file": {"src/shell/CMakeLists.txt": "add_library(mx40d_shell STATIC Hub.cpp)\ntarget_link_libraries(mx40d_protocol PUBLIC mx40d_controller)\n"},
        "a link written in the top file": {"CMakeLists.txt": "project(x)\ntarget_link_libraries(mx40d_store PUBLIC mx40d_reports)\n"},
        "a library of another name": {"src/machine_ui/CMakeLists.txt": "add_library(mx40d_machine_ui STATIC PortTable.cpp)\nadd_library(mx40d_fonts STATIC Fonts.cpp)\n",
                                      "src/reports/CMakeLists.txt": "add_library(mx40d_reports STATIC Text.cpp)\ntarget_link_libraries(mx40d_reports PUBLIC mx40d_fonts)\n"},
        "a link through an alias": {"src/machine_ui/CMakeLists.txt": "add_library(mx40d_machine_ui STATIC PortTable.cpp)\nadd_library(mx40d::panel ALIAS mx40d_machine_ui)\n",
                                    "src/reports/CMakeLists.txt": "add_library(mx40d_reports STATIC Text.cpp)\ntarget_link_libraries(mx40d_reports PUBLIC mx40d::panel)\n"},
        "a link through a variable": {"src/reports/CMakeLists.txt": "add_library(mx40d_reports STATIC Text.cpp)\ntarget_link_libraries(mx40d_reports PUBLIC ${MORE})\n"},
        "a source of another folder": {"src/store/CMakeLists.txt": "add_library(mx40d_store STATIC LogDatabase.cpp ../reports/Text.cpp)\n"},
        "a source added to another folder's library": {"src/reports/CMakeLists.txt": "add_library(mx40d_reports STATIC Text.cpp)\ntarget_sources(mx40d_store PRIVATE Export.cpp)\n"},
        "a folder not drawn": {"src/extras/Thing.cpp": "\n"},
    }
    failed = 0
    for what, files in cases.items():
        if not check(tree({**sound, **files})):
            print(f"self-test: {what} was not found")
            failed = 1
    if not failed:
        print(f"self-test: a sound tree passes, and {len(cases)} kinds of fault are each found")
    return failed


def main(argv):
    if "--self-test" in argv:
        return self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "--root" in argv:
        root = argv[argv.index("--root") + 1]
    faults = check(root)
    for f in faults:
        print(f"uses a library beside or above it: {f}")
    if not faults:
        print("layers: every library uses only the libraries drawn below it")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
