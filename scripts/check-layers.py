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
simulator stands apart and uses only base, hid, protocol and store. Exit code 0 when sound,
1 with a line per fault.
"""
import os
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

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LINKS = re.compile(r"target_link_libraries\s*\(\s*(\S+)(.*?)\)", re.S)


def allowed(user, user_ui, used, used_ui):
    """Whether library (user, user_ui) may use library (used, used_ui)."""
    if used_ui and not user_ui:
        return False  # a core library never uses a widget library
    if used == user:
        return not used_ui or user_ui  # a folder's ui/ uses its own core; the core not its ui/
    if user in APART:
        return used in APART[user]
    if used in APART:
        return False  # only the programs and the tests use the simulator
    return RANKS[used] < RANKS[user]


def library_of(name):
    """The (folder, ui) a CMake library name stands for, or None for one not of src/."""
    if not name.startswith("mx40d_"):
        return None
    rest = name[len("mx40d_"):]
    if rest in FOLDERS:
        return rest, False
    if rest.endswith("_ui") and rest[:-3] in FOLDERS:
        return rest[:-3], True
    # A folder may hold more than one core library (mx40d_hid_hidapi, mx40d_hid_udev).
    for f in sorted(FOLDERS, key=len, reverse=True):
        if rest.startswith(f + "_"):
            return f, False
    return None


def check(root):
    faults = []
    src = os.path.join(root, "src")
    for folder in sorted(os.listdir(src)):
        base = os.path.join(src, folder)
        if not os.path.isdir(base):
            continue
        if folder not in FOLDERS:
            faults.append(f"src/{folder}: a folder the layer drawing does not place")
            continue
        for dirpath, _, files in os.walk(base):
            rel = os.path.relpath(dirpath, src).split(os.sep)
            ui = len(rel) > 1 and rel[1] == "ui"
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if name.endswith((".h", ".cpp")):
                    for inc in INCLUDE.findall(text):
                        parts = inc.split("/")
                        if len(parts) < 2 or parts[0] not in FOLDERS:
                            continue
                        used_ui = len(parts) > 2 and parts[1] == "ui"
                        if not allowed(folder, ui, parts[0], used_ui):
                            faults.append(f"{shown}: includes {inc}")
                elif name == "CMakeLists.txt":
                    for target, args in LINKS.findall(text):
                        for lib in re.findall(r"\bmx40d_[a-z_]+\b", args):
                            used = library_of(lib)
                            if used and not allowed(folder, ui, *used):
                                faults.append(f"{shown}: {target} links {lib}")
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
        "src/base/Clock.h": "#include <string>\n",
        "src/store/LogDatabase.cpp": '#include "protocol/MachineInfo.h"\n#include "base/Clock.h"\n',
        "src/store/CMakeLists.txt": "target_link_libraries(mx40d_store PUBLIC mx40d_base\n    mx40d_protocol)\n",
        "src/reports/ui/View.cpp": '#include "base/ui/Latin1.h"\n#include "reports/Text.h"\n',
        "src/machine_ui/ui/CMakeLists.txt": "target_link_libraries(mx40d_machine_ui_ui PUBLIC mx40d_reports_ui mx40d_machine_ui)\n",
        "src/sim/Sim.cpp": '#include "store/LogRecord.h"\n#include "hid/HidBackend.h"\n',
        "src/shell/CMakeLists.txt": "target_link_libraries(mx40d_shell PUBLIC mx40d_controller mx40d_hid_hidapi)\n",
    }
    if check(tree(sound)):
        print("self-test: a sound tree was refused:", check(tree(sound)))
        return 1
    cases = {
        "an include that climbs": {"src/store/LogDatabase.cpp": '#include "reports/ReportText.h"\n'},
        "an include beside": {"src/controller/MachineController.cpp": '#include "machine_ui/PortTable.h"\n'},
        "a widget include in a core library": {"src/reports/Export.cpp": '#include "reports/ui/View.h"\n'},
        "a ui include of a folder above": {"src/reports/ui/View.cpp": '#include "machine_ui/ui/Dialogs.h"\n'},
        "the simulator using reports": {"src/sim/Sim.cpp": '#include "reports/ReportText.h"\n'},
        "a library using the simulator": {"src/shell/Hub.cpp": '#include "sim/SimMachine.h"\n'},
        "a link that climbs": {"src/controller/CMakeLists.txt": "target_link_libraries(mx40d_controller PUBLIC\n    mx40d_protocol mx40d_reports_ui)\n"},
        "a link beside": {"src/machine_ui/CMakeLists.txt": "target_link_libraries(mx40d_machine_ui PUBLIC mx40d_controller)\n"},
        "a link beside, the other way": {"src/controller/CMakeLists.txt": "target_link_libraries(mx40d_controller PUBLIC mx40d_machine_ui)\n"},
        "a core library linking its own ui/": {"src/reports/CMakeLists.txt": "target_link_libraries(mx40d_reports PUBLIC mx40d_reports_ui)\n"},
        "a folder not drawn": {"src/extras/Thing.cpp": "\n"},
    }
    failed = 0
    for what, files in cases.items():
        faults = check(tree({**sound, **files}))
        if not faults:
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
