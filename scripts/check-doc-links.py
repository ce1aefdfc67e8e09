#!/usr/bin/python3
"""Every relative link and image in the repository's Markdown must resolve:
the file exists, and an #anchor names a heading of it (GitHub's slugs)."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()

link = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
fence = re.compile(r"^\s*(```|~~~)")


def slugs(path):
    out, seen = set(), {}
    in_code = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if fence.match(line):
            in_code = not in_code
            continue
        m = None if in_code else re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", m.group(2)).lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


def prose(path):
    in_code = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if fence.match(line):
            in_code = not in_code
            continue
        if not in_code:
            yield number, re.sub(r"`[^`]*`", "", line)


bad = checked = 0
files = [p for p in root.rglob("*.md") if p.relative_to(root).parts[0] not in ("build", ".git")]
for md in sorted(files):
    for number, line in prose(md):
        for target in link.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue  # http:, mailto:
            checked += 1
            name, _, anchor = target.partition("#")
            dest = (md.parent / name).resolve() if name else md
            where = f"{md.relative_to(root)}:{number}: {target}"
            if not dest.exists():
                print(f"MISSING  {where}")
                bad += 1
            elif anchor and dest.suffix == ".md" and anchor not in slugs(dest):
                print(f"NO ANCHOR {where}")
                bad += 1
print(f"{checked} links checked, {bad} broken")
sys.exit(1 if bad else 0)
