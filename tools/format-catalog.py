#!/usr/bin/env python3
"""Rewrites the localisation catalog in its one canonical form.

Every entry is on its own line, sorted by the Russian source text, so that
two branches that add texts merge without conflicts. Duplicate keys are an
error. Usage: tools/format-catalog.py [--check] [app/resources/ScreenLocales.json]
"""
import json
import sys
from pathlib import Path

DEFAULT = Path(__file__).resolve().parent.parent / "app" / "resources" / "ScreenLocales.json"


def no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise SystemExit(f"duplicate catalog entry: {key!r}")
        seen[key] = value
    return seen


def render(catalog):
    def text(value):
        return json.dumps(value, ensure_ascii=False)

    lines = [f"  {text(key)}: [{', '.join(text(v) for v in catalog[key])}]" for key in sorted(catalog)]
    return "{\n" + ",\n".join(lines) + ("\n" if lines else "") + "}\n"


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv if a != "--check"]
    path = Path(paths[0]) if paths else DEFAULT
    original = path.read_text(encoding="utf-8")
    catalog = json.loads(original, object_pairs_hook=no_duplicates)
    formatted = render(catalog)
    if check:
        if formatted != original:
            print(f"{path} is not in canonical form; run tools/format-catalog.py", file=sys.stderr)
            return 1
        return 0
    if formatted != original:
        path.write_text(formatted, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
