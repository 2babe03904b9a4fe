#!/usr/bin/env python3
"""Holds README.md and docs/ to the tree.

links:   every relative link (and its #anchor) resolves; every path of the tree that the documents
         name exists; every option they give to an ostrune-pack command, to ostrune-updater, to
         tools/sign/sign-exe.sh or as a -D build setting is one that exists; every step named after
         scripts/test.sh exists; docs/flow.svg is what dot makes of docs/flow.dot.
support: docs/support.md names every state word and player message of src/base/config.h, and the
         fixed text of every log line that the updater's sources write.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

TREE_DIRS = ("src", "tests", "tools", "scripts", "bench", "deploy", "cmake", "docs", ".ci")


def documents(tree):
    docs = ["README.md"] + sorted(os.path.relpath(p, tree) for p in glob.glob(f"{tree}/docs/*.md"))
    # The pages of figures that the documents link to are documents too.
    for extra in ("bench/deploy/README.md", "scripts/README.md", "scripts/reliability/README.md"):
        if os.path.exists(os.path.join(tree, extra)):
            docs.append(extra)
    return docs


def slug(heading):
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {slug(m.group(1)) for m in re.finditer(r"^#+ (.*)$", f.read(), re.M)}


def code_texts(text):
    """Fenced blocks, with continued lines joined, then inline code spans: where commands are."""
    out = []
    for block in re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S):
        out.extend(block.replace("\\\n", " ").splitlines())
    prose = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    out.extend(m.replace("\n", " ") for m in re.findall(r"`([^`]+)`", prose))
    return out


def run_help(args):
    done = subprocess.run(args, capture_output=True, text=True)
    return done.stdout + done.stderr


def check_links(tree, pack, updater):
    faults = []
    pack_help = run_help([pack, "help"])
    commands = re.findall(r"^  ([a-z]+) ", pack_help.split("Commands:")[1].split("\n\n")[0], re.M)
    command_options = {c: set(re.findall(r"--[a-z][a-z-]*", run_help([pack, "help", c])))
                       for c in commands if c != "help"}
    command_options["help"] = set()
    for options in command_options.values():
        options.update({"--help"})
    updater_flags = set(re.findall(r"^  (-[a-z-]+)", run_help([updater, "-h"]), re.M)) | {"-h"}
    sign_flags = set(re.findall(r"--[a-z][a-z0-9-]*",
                                run_help(["bash", f"{tree}/tools/sign/sign-exe.sh", "--help"])))
    cmake_text = "".join(open(p, encoding="utf-8").read() for p in
                         [f"{tree}/CMakeLists.txt"] + glob.glob(f"{tree}/cmake/*.cmake") +
                         glob.glob(f"{tree}/cmake/*.in"))
    steps = {os.path.basename(p)[:-3] for p in glob.glob(f"{tree}/scripts/test.d/*.sh")} | {"ctest"}

    for doc in documents(tree):
        path = os.path.join(tree, doc)
        here = os.path.dirname(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+://", target) or target.startswith("mailto:"):
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(here, file_part)) if file_part else path
            if not os.path.exists(linked):
                faults.append(f"{doc}: the link {target} leads nowhere")
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                faults.append(f"{doc}: the link {target} names no heading of {file_part or doc}")

        for code in code_texts(text):
            for name in re.findall(r"(?<![\w./-])((?:%s)/[\w.*+/-]*)" % "|".join(map(re.escape, TREE_DIRS)),
                                   code):
                name = name.rstrip(".,;:")
                if "<" in name or not glob.glob(os.path.join(tree, name)):
                    if "<" not in name:
                        faults.append(f"{doc}: names {name}, which the tree does not hold")
            for m in re.finditer(r"\bostrune-pack ([a-z]+)\b(.*)", code):
                command, rest = m.group(1), re.split(r"[|;&#]|\bostrune-pack\b", m.group(2))[0]
                if command not in command_options:
                    continue
                for option in re.findall(r"(?<![\w-])--[a-z][a-z-]*", rest):
                    if option not in command_options[command]:
                        faults.append(f"{doc}: ostrune-pack {command} has no option {option}")
            for m in re.finditer(r"(?<![\w/.-])ostrune-updater(?:\.exe)? (.*)", code):
                for flag in re.findall(r"(?<![\w-])-[a-z][a-z-]*", m.group(1).split("#")[0]):
                    if flag not in updater_flags:
                        faults.append(f"{doc}: ostrune-updater has no flag {flag}")
            for m in re.finditer(r"sign-exe\.sh (.*)", code):
                for option in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", m.group(1).split("#")[0]):
                    if option not in sign_flags:
                        faults.append(f"{doc}: sign-exe.sh has no option {option}")
            for setting in re.findall(r"-D(OSTRUNE_[A-Z_]+)", code):
                if setting not in cmake_text:
                    faults.append(f"{doc}: no build setting {setting}")
            for m in re.finditer(r"scripts/test\.sh((?: [a-z_]+)+)", code):
                for step in m.group(1).split():
                    if step not in steps:
                        faults.append(f"{doc}: scripts/test.sh has no step {step}")

    dot = shutil.which("dot")
    if dot:
        made = subprocess.run([dot, "-Tsvg", f"{tree}/docs/flow.dot"], capture_output=True, text=True)
        with open(f"{tree}/docs/flow.svg", encoding="utf-8") as f:
            if made.returncode != 0 or made.stdout != f.read():
                faults.append("docs/flow.svg is not what dot makes of docs/flow.dot: "
                              "dot -Tsvg docs/flow.dot -o docs/flow.svg")
    return faults


def string_literals(call):
    """The string literals of a call's text, adjacent ones joined as the compiler joins them."""
    out, pieces, last_end = [], [], None
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', call):
        if last_end is not None and call[last_end:m.start()].strip() == "":
            pieces[-1] += m.group(1)
        else:
            pieces.append(m.group(1))
        last_end = m.end()
    out.extend(p.encode().decode("unicode_escape") if "\\" in p else p for p in pieces)
    return out


def call_texts(source, name_pattern):
    """The argument text of each call whose name matches, up to its closing parenthesis."""
    for m in re.finditer(r"\b(%s)\(" % name_pattern, source):
        depth, i, in_string = 1, m.end(), False
        while i < len(source) and depth:
            c = source[i]
            if in_string:
                if c == "\\":
                    i += 1
                elif c == '"':
                    in_string = False
            elif c == '"':
                in_string = True
            elif c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
            i += 1
        yield source[m.end():i - 1]


def check_support(tree):
    with open(f"{tree}/docs/support.md", encoding="utf-8") as f:
        page = f.read()
    faults = []
    with open(f"{tree}/src/base/config.h", encoding="utf-8") as f:
        config = f.read()
    for name, value in re.findall(r'\b(k(?:Verified|State|Message)\w*) = "([^"]*)"', config):
        if value not in page:
            faults.append(f"docs/support.md does not name {name} \"{value}\"")
    sources = [p for p in glob.glob(f"{tree}/src/**/*.cpp", recursive=True) if not p.endswith("_test.cpp")]
    lines = 0
    for path in sources:
        with open(path, encoding="utf-8") as f:
            source = f.read()
        # logf itself, and the helpers that pass fixed texts on to it (logModFile, logPassOutcome).
        for call in call_texts(source, r"logf|log[A-Z]\w*"):
            for literal in string_literals(call):
                if literal in ("INFO", "ERROR"):
                    continue
                lines += 1
                for fixed in literal.split("{}"):
                    if len(fixed.strip(" :;,=()")) >= 2 and fixed.strip() not in page:
                        faults.append(f"docs/support.md lacks \"{fixed.strip()}\" of the log line "
                                      f"\"{literal}\" ({os.path.relpath(path, tree)})")
    if lines < 20:
        faults.append(f"only {lines} log texts found in src/: the search no longer finds the calls")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--pack")
    parser.add_argument("--updater")
    parser.add_argument("check", choices=("links", "support"))
    a = parser.parse_args()
    faults = check_links(a.tree, a.pack, a.updater) if a.check == "links" else check_support(a.tree)
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"check_docs {a.check}: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
