#!/usr/bin/env python3
"""Reads the package's udev rule as udev reads it and tells which devices it matches.

Each rule line is a comma-separated list of KEY==VALUE matches and KEY+=VALUE / KEY=VALUE
assignments. The rule must give the seat's user access (TAG+="uaccess") to the hidraw
devices of vendor 2509, products 2001 and 2002, and to nothing else; it must not make a
device world-writable, and its number must come before 73 (where uaccess is applied).
Exits 0 when all holds, 1 with the reasons otherwise.
"""
import fnmatch
import os
import re
import sys

PAIR = re.compile(r'\s*([A-Za-z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$)')


def parse(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pos, pairs = 0, []
            while pos < len(line):
                m = PAIR.match(line, pos)
                if not m:
                    raise SystemExit(f"{path}:{number}: cannot read {line[pos:]!r}")
                pairs.append(m.groups())
                pos = m.end()
            rules.append((number, pairs))
    return rules


def tags_for(rules, device):
    """The tags and modes the rules give a device: {'SUBSYSTEM': ..., 'ATTRS{idVendor}': ...}."""
    tags, modes = set(), []
    for _, pairs in rules:
        ok = True
        for key, op, value in pairs:
            if op in ("==", "!="):
                have = device.get(key, "")
                hit = fnmatch.fnmatchcase(have, value)
                ok = ok and (hit if op == "==" else not hit)
        if not ok:
            continue
        for key, op, value in pairs:
            if key == "TAG" and op in ("+=", "="):
                tags.add(value)
            if key == "MODE":
                modes.append(value)
    return tags, modes


def device(subsystem, vendor, product):
    return {"SUBSYSTEM": subsystem, "KERNEL": subsystem + "0",
            "ATTRS{idVendor}": vendor, "ATTRS{idProduct}": product}


def main(path):
    problems = []
    number = int(os.path.basename(path).split("-")[0])
    if number >= 73:
        problems.append(f"rule number {number} is not below 73: uaccess would not apply")
    rules = parse(path)
    for _, pairs in rules:
        for key, op, value in pairs:
            if key.startswith("ATTRS{id") and value != value.lower():
                problems.append(f"{key} {value!r} is not lower-case hex")
            if key == "MODE" and int(value, 8) & 0o002:
                problems.append(f"MODE {value} makes the device world-writable")
    cases = [
        (device("hidraw", "2509", "2001"), True),
        (device("hidraw", "2509", "2002"), True),
        (device("hidraw", "2509", "2003"), False),
        (device("hidraw", "2508", "2001"), False),
        (device("hidraw", "0000", "0000"), False),
        (device("usb", "2509", "2001"), False),
        (device("input", "2509", "2002"), False),
        (device("tty", "2509", "2001"), False),
    ]
    for dev, wanted in cases:
        tags, modes = tags_for(rules, dev)
        got = "uaccess" in tags
        if got != wanted:
            problems.append(f"{dev}: uaccess {'given' if got else 'not given'}")
        if not wanted and (tags or modes):
            problems.append(f"{dev}: touched ({tags}, {modes}) though not a machine")
    for p in problems:
        print(p)
    if not problems:
        print(f"{path}: uaccess for the two machines' hidraw devices only")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
