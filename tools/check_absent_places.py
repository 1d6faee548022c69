#!/usr/bin/env python3
"""Texts the user sees never send them to a settings place this desktop does not have.

Lists every string literal under the given folders that names one: System Settings (but KDE's), its Privacy
& Security pane, a "→ Privacy" path or an x-apple settings address. Exit status 1 when it finds one.
"""
import re
import sys
from pathlib import Path

# KDE's own settings app is named System Settings too: "KDE's System Settings" is a real place.
PLACES = re.compile(r"(?<!KDE's )System Settings|Privacy & Security|→\s*Privacy|x-apple\.systempreferences|System Preferences")
roots = [Path(p) for p in (sys.argv[1:] or ["Sorvin"])]
found = 0
for root in roots:
    for path in sorted(list(root.rglob("*.cpp")) + list(root.rglob("*.h"))):
        text = path.read_text(errors="replace")
        for m in re.finditer(r'"(?:\\.|[^"\\\n])*"', text):
            if PLACES.search(m.group(0)):
                line = text.count("\n", 0, m.start()) + 1
                print(f"{path}:{line}: {m.group(0)}")
                found += 1
sys.exit(1 if found else 0)
