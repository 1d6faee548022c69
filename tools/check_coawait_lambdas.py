#!/usr/bin/env python3
"""Two GCC 12 coroutine faults that corrupt memory, found in the sources.

1. A lambda temporary inside a co_await expression is destroyed twice: a closure capturing
   anything with a destructor (a shared_ptr, a QString, a weak_ptr) then frees it early.
2. A co_await inside a conditional expression (cond ? co_await a : co_await b) destroys the
   arguments' temporaries wrongly.
This check lists both, so the lambda can be named first and the conditional become an if.
Exit status 1 when it finds one.
"""
import re
import sys
from pathlib import Path

roots = [Path(p) for p in (sys.argv[1:] or ["Sorvin", "tests"])]
lambda_re = re.compile(r"\[([^\[\]]*)\]\s*(\([^()]*\))?\s*(mutable\s*)?(->\s*[\w:<>]+\s*)?\{")
found = 0
for root in roots:
    for path in sorted(list(root.rglob("*.cpp")) + list(root.rglob("*.h"))):
        text = path.read_text(errors="replace")
        # Blank out comments and strings, keeping line numbers.
        text = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)
        text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
        text = re.sub(r'"(?:\\.|[^"\\\n])*"', lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', text)
        for m in re.finditer(r"co_await\b", text):
            end = text.find(";", m.end())
            statement = text[m.start(): end if end >= 0 else len(text)]
            for lm in lambda_re.finditer(statement):
                captures = [c.strip() for c in lm.group(1).split(",") if c.strip()]
                by_value = [c for c in captures if c not in ("&", "this") and not c.startswith("&")]
                if by_value:
                    line = text.count("\n", 0, m.start()) + 1
                    print(f"{path}:{line}: lambda capturing [{lm.group(1)}] inside co_await")
                    found += 1
                    break
        for m in re.finditer(r"[^;{}]*\?[^;{}]*\bco_await\b[^;]*;", text):
            statement = m.group(0)
            if re.search(r"\?\s*[^;]*\bco_await\b", statement) and "co_await" in statement.split("?", 1)[1]:
                line = text.count("\n", 0, m.start() + statement.index("?")) + 1
                print(f"{path}:{line}: co_await inside a conditional expression")
                found += 1
sys.exit(1 if found else 0)
