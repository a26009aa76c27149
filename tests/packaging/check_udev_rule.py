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
    """The tags and every other assignment the rules give a device."""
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
            elif op not in ("==", "!="):
                modes.append(f"{key}{op}{value}")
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
    for number, pairs in rules:
        keys = {key for key, op, _ in pairs if op == "=="}
        for needed in ("SUBSYSTEM", "ATTRS{idVendor}", "ATTRS{idProduct}"):
            if needed not in keys:
                problems.append(f"line {number}: no {needed} match, so it may reach other devices")
        for key, op, value in pairs:
            if op not in ("==", "!=") and not (key == "TAG" and op == "+=" and value == "uaccess"):
                problems.append(f"line {number}: {key}{op}{value!r} does more than give uaccess")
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
        (device("block", "0000", "0000"), False),
    ]
    for dev, wanted in cases:
        tags, modes = tags_for(rules, dev)
        got = "uaccess" in tags
        if got != wanted:
            problems.append(f"{dev}: uaccess {'given' if got else 'not given'}")
        if not wanted and (tags or modes):
            problems.append(f"{dev}: touched ({tags}, {modes}) though not a machine")
        if wanted and modes:
            problems.append(f"{dev}: given more than uaccess: {modes}")
    for p in problems:
        print(p)
    if not problems:
        print(f"{path}: uaccess for the two machines' hidraw devices only")
    return 1 if problems else 0


def self_test(folder):
    """Rules that must be refused, each for its own reason."""
    bad = {
        "80-late.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", ATTRS{idProduct}=="2001", TAG+="uaccess"\n',
        "70-world.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", ATTRS{idProduct}=="2001", MODE="0666", TAG+="uaccess"\n',
        "70-any-product.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", TAG+="uaccess"\n',
        "70-upper.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", ATTRS{idProduct}=="200A", TAG+="uaccess"\n',
        "70-disks.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", ATTRS{idProduct}=="2001", TAG+="uaccess"\nKERNEL=="sd*", GROUP="disk"\n',
        "70-run.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", ATTRS{idProduct}=="2001", RUN+="/bin/chmod 666 $devnode", TAG+="uaccess"\n',
        "70-one-product.rules": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2509", ATTRS{idProduct}=="2001", TAG+="uaccess"\n',
    }
    failures = 0
    for name, text in bad.items():
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        with open(os.devnull, "w") as quiet:
            saved, sys.stdout = sys.stdout, quiet
            try:
                refused = main(path) == 1
            finally:
                sys.stdout = saved
        if not refused:
            print(f"{name} was not refused")
            failures += 1
    print(f"{len(bad) - failures} of {len(bad)} bad rules refused")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "--self-test":
        sys.exit(self_test(sys.argv[2]))
    sys.exit(main(sys.argv[1]))
