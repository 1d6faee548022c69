#!/usr/bin/env python3
"""Fails when a folder of Sorvin/ includes a folder above it.

The floors, lowest first, are the ones the README's architecture section lists; a folder may
include its own floor and any below it. Within the Linux backends, the X11 and the Wayland
clients never include each other: what spans both (a Wayland session's XWayland windows) lives in
`session/`, the keymap both press keys from in `xkb/`. Run: check_layers.py <Sorvin folder>
"""
import re
import sys
from pathlib import Path

FLOORS = ["platform", "inference", "dictation", "stores", "cleanup", "speech",
          "pipeline", "shell", "settings", "onboarding", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z]+)/')
LINUX_INCLUDE = re.compile(r'^\s*#\s*include\s*"platform/linux/([a-z0-9]+)/')
APART = {"x11": {"wayland"}, "wayland": {"x11"}}


def violations(root: Path):
    rank = {name: i for i, name in enumerate(FLOORS)}
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        floor = path.relative_to(root).parts[0]
        if floor not in rank:
            yield f"{path}: folder '{floor}' has no floor in the layer order"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in rank and rank[match.group(1)] > rank[floor]:
                yield f"{path}:{number}: {floor}/ includes {match.group(1)}/, a floor above it"
            linux = LINUX_INCLUDE.match(line)
            parts = path.relative_to(root).parts
            if linux and parts[:2] == ("platform", "linux") and len(parts) > 3:
                if linux.group(1) in APART.get(parts[2], ()):
                    yield (f"{path}:{number}: platform/linux/{parts[2]}/ includes "
                           f"platform/linux/{linux.group(1)}/; the two stay apart")


def main() -> int:
    found = list(violations(Path(sys.argv[1])))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layers (lowest first: {' < '.join(FLOORS)})")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
