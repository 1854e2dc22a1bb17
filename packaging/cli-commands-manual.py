#!/usr/bin/env python3
"""Writes the COMMANDS section of vantler-cli's manual page (a help2man
include file) from the program's own help: the overview names the commands,
and each command's --help gives its synopsis, description and options.

    cli-commands-manual.py VANTLER_CLI OUTPUT.h2m
"""
import re
import subprocess
import sys


def run(cli, *arguments):
    return subprocess.run([cli, *arguments], check=True, capture_output=True, text=True).stdout


def roff(text):
    """Text safe in a roff line: backslashes, hyphens and quotes escaped, characters
    beyond ASCII by code point (whatever encoding man assumes), no leading control
    character."""
    text = text.replace("\\", "\\e").replace("-", "\\-").replace('"', "\\(dq")
    text = "".join(c if ord(c) < 128 else f"\\[u{ord(c):04X}]" for c in text)
    return "\\&" + text if text.startswith((".", "'")) else text


def command_section(help_text):
    lines = help_text.rstrip("\n").split("\n")
    # "Usage: vantler-cli NAME ...", perhaps continued on indented lines.
    usage = [lines[0].partition(":")[2].strip()]
    body = 1
    while body < len(lines) and lines[body].startswith(" "):
        usage.append(lines[body].strip())
        body += 1
    out = [f'.SS "{roff(" ".join(usage))}"']
    paragraph = []

    def flush():
        if paragraph:
            out.append(".PP")
            out.append(roff(" ".join(paragraph)))
            paragraph.clear()

    for line in lines[body:]:
        if not line.strip():
            flush()
            continue
        # "  --option ARG   what it does": a term and its description.
        term = re.match(r"^ +(\S.*?) {2,}(\S.*)$", line)
        if term:
            flush()
            out += [".TP", f"\\fB{roff(term.group(1))}\\fR", roff(term.group(2))]
        elif line.startswith(" "):
            # An indented line of its own, such as an example record.
            flush()
            out += [".IP", roff(line.strip())]
        else:
            paragraph.append(line.strip())
    flush()
    return out


def main():
    cli, output = sys.argv[1], sys.argv[2]
    overview = run(cli, "--help")
    commands = re.findall(r"^  ([a-z][a-z-]*) ", overview, re.MULTILINE)
    if not commands:
        sys.exit(f"no commands in the help of {cli}")
    out = ["[COMMANDS]"]
    for name in commands:
        out += command_section(run(cli, name, "--help"))
    with open(output, "w", encoding="utf-8") as file:
        file.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
