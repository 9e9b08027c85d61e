#!/usr/bin/env python3
# SPDX-License-Identifier: MIT (see LICENSE)
"""Writes one C++ program holding every ```cpp block of the guide, each as a function run in a
fresh fixture directory by main (see guide_snippets_main.hpp), where the names the guide leaves
to the reader (p, dir, from, use, fail, ...) are declared.

  guide_snippets.py GUIDE OUT.cpp

The guide's first block (its includes and namespace aliases) opens the program, with the
#include lines of every block. A block that begins with a function definition keeps that
definition outside its function. #line directives
point compiler messages at the guide's own lines.
"""
import os
import re
import sys


def blocks(lines):
    """(first line number, [lines]) of each ```cpp block, its indentation removed."""
    found, body, start, indent = [], None, 0, 0
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if body is None and text == "```cpp":
            body, start, indent = [], number + 1, len(line) - len(line.lstrip())
        elif body is not None and text == "```":
            found.append((start, body))
            body = None
        elif body is not None:
            body.append(line[indent:] if line[:indent].strip() == "" else line)
    return found


DEFINITION = re.compile(r"^[A-Za-z_][\w:<>,&* ]*[ &*]\w+\([^=]*\)\s*(const\s*)?\{$")


def split_definition(body):
    """A leading function definition (up to its closing brace in the first column) and the rest."""
    if not body or not DEFINITION.match(body[0].split("//")[0].rstrip()):
        return [], body
    for i, line in enumerate(body):
        if line.startswith("}"):
            return body[: i + 1], body[i + 1:]
    return [], body


def main():
    guide, out = sys.argv[1], sys.argv[2]
    with open(guide) as f:
        found = blocks(f.read().split("\n"))
    if len(found) < 2:
        sys.exit("%s: fewer than two cpp blocks" % guide)
    prelude_line, prelude = found[0]
    text = ['#line %d "%s"' % (prelude_line, guide)] + prelude
    text.append('#include "guide_snippets_main.hpp"')
    runs = []
    for n, (line, body) in enumerate(found[1:], 1):
        # A block's includes go to the top of the program; blank lines keep its line numbers.
        for i, text_line in enumerate(body):
            if text_line.startswith("#include"):
                text.insert(len(prelude) + 1, text_line)
                body[i] = ""
        definition, rest = split_definition(body)
        text.append("namespace snippet_%d {" % n)
        if definition:
            text.append('#line %d "%s"' % (line, guide))
            text += definition
        text.append("void run() {")
        text.append("    KORVO_GUIDE_NAMES")
        text.append("    {")
        text.append('#line %d "%s"' % (line + len(definition), guide))
        text += rest
        text.append("    }")
        text.append("}")
        text.append("} // namespace snippet_%d" % n)
        runs.append('    {%d, snippet_%d::run},' % (line, n))
    text.append("const snippet snippets[] = {")
    text += runs
    text.append("};")
    text.append("int main() { return run_all(snippets, \"%s\"); }" % guide)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w") as f:
        f.write("\n".join(text) + "\n")


main()
