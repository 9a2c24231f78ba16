#!/usr/bin/python3
"""A manual page against its program's --help: every switch that --help
lists must be named in the page's OPTIONS, so that a new switch fails here
until its page says what it does.

    man_pages_test.py PAGE COMMAND [ARGUMENT...]

runs COMMAND ARGUMENT... --help. Switches are compared without their
argument (/P<port> and the page's /P port are both /P), slash switches in
any letter case, as the programs read them. Exits 0 when the page names
them all.
"""

import re
import subprocess
import sys


def normal(switch):
    switch = re.sub(r"(<[^>]*>|:.*)$", "", switch)
    return switch.upper() if switch.startswith("/") else switch


def listed_by_help(command):
    """The switches of --help's option lines: two spaces, then switches and commas."""
    text = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=30, check=True).stdout
    switches = set()
    for line in text.splitlines():
        found = re.match(r"^  ([-/][^\s,]+(?:, [-/][^\s,]+)*)", line)
        if found:
            switches |= {normal(part) for part in found.group(1).split(", ")}
    return switches


def named_by_page(page):
    """The switches at the head of each .TP entry in the page's OPTIONS."""
    lines = open(page).read().splitlines()
    switches = set()
    in_options = False
    for index, line in enumerate(lines):
        if line.startswith(".SH"):
            in_options = line.split(None, 1)[1].strip('"') == "OPTIONS"
        elif in_options and line == ".TP" and index + 1 < len(lines):
            head = re.sub(r"\\f[BIRP]", "", lines[index + 1]).replace("\\-", "-")
            head = re.sub(r"^\.[A-Z]+\s+", "", head)
            for word in re.split(r"[\s,\"]+", head):
                if word.startswith(("-", "/")):
                    switches.add(normal(word))
    return switches


def main():
    page, command = sys.argv[1], sys.argv[2:]
    listed = listed_by_help(command)
    named = named_by_page(page)
    if not listed:
        print("FAILED: %s --help lists no switch" % " ".join(command))
        return 1
    missing = sorted(listed - named)
    if missing:
        print("FAILED: %s names no %s, which --help lists" % (page, ", ".join(missing)))
        return 1
    print("ok: %s names every switch of --help (%s)" % (page, ", ".join(sorted(listed))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
