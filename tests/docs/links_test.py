#!/usr/bin/env python3
"""Every relative link of the manual leads somewhere: the file exists and,
when the link names a heading (#anchor), the page has that heading.
Usage: links_test.py SOURCE_DIR"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = [root / "README.md", *sorted(root.glob("docs/*.md")), *sorted(root.glob("*/README.md")),
         *sorted(root.glob("tools/*/README.md"))]
link = re.compile(r"\]\(([^)\s]+)\)")


def anchors(page):
    # A heading's anchor as the usual Markdown renderers make it: lower case,
    # punctuation dropped, spaces to hyphens.
    names = set()
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            text = line.lstrip("#").strip().lower()
            names.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return names


failures = []
for page in pages:
    if not page.is_file():
        continue
    for target in link.findall(page.read_text(encoding="utf-8")):
        if re.match(r"^[a-z]+:", target):
            continue  # an outside address: not ours to check
        path, _, anchor = target.partition("#")
        dest = (page.parent / path).resolve() if path else page
        if not dest.exists():
            failures.append(f"{page.relative_to(root)}: {target}: no such file")
        elif anchor and (dest.is_dir() or anchor not in anchors(dest)):
            failures.append(f"{page.relative_to(root)}: {target}: no such heading")
if not (root / "README.md").is_file():
    failures.append("README.md: missing")
for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
