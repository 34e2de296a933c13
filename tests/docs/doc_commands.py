#!/usr/bin/env python3
"""The blocks of the docs and who runs them.

    doc_commands.py check ROOT             every sh block names who runs it, and that runner
                                           exists; file copies match; relative links resolve
    doc_commands.py block ROOT MARKER N    prints the Nth block (from 1) after <!-- MARKER -->

A block is marked by the line right before its fence: <!-- run: docs.NAME -->,
<!-- run: package-test NAME -->, <!-- run: ci -->, <!-- output: docs.NAME --> or
<!-- file: PATH -->.
"""
import pathlib
import re
import sys

COMMAND_LANGUAGES = {"sh", "bash", "shell", "console"}
MARKER = re.compile(r"^<!-- (.+?) -->$")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def pages(root):
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def blocks(page):
    """(line number, language, marker or None, text) of every fenced block of a page."""
    lines = page.read_text(encoding="utf-8").split("\n")
    found = []
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            start = i
            language = lines[i][3:].strip()
            marker = MARKER.match(lines[i - 1]) if i > 0 else None
            i += 1
            body = []
            while i < len(lines) and lines[i] != "```":
                body.append(lines[i])
                i += 1
            if i == len(lines):
                raise SystemExit(f"{page}:{start + 1}: the block does not end")
            text = "\n".join(body) + "\n"
            found.append((start + 1, language, marker.group(1) if marker else None, text))
        i += 1
    return found


def commands(text):
    """The commands of a block: continuation lines joined, comments and blank lines left out."""
    joined = text.replace("\\\n", " ")
    result = []
    for line in joined.split("\n"):
        line = re.sub(r"\s+#.*$", "", line).strip()
        if line and not line.startswith("#"):
            result.append(re.sub(r"\s+", " ", line))
    return result


def ci_runs(root, command):
    for line in (root / ".ci/run").read_text(encoding="utf-8").split("\n"):
        line = re.sub(r"^bash ", "", line.strip())
        if line == command or line.startswith(command + " "):
            return True
    return False


def slug(heading):
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    return {slug(line.lstrip("#")) for line in page.read_text(encoding="utf-8").split("\n")
            if re.match(r"^#{1,6} ", line)}


def check(root):
    errors = []
    fixtures = {p.stem for p in (root / "tests/docs").glob("*.sh")} - {"run"}
    used = set()
    package_test = (root / "scripts/package-test").read_text(encoding="utf-8")
    for page in pages(root):
        name = page.relative_to(root)
        for line, language, marker, text in blocks(page):
            where = f"{name}:{line}"
            if marker is None:
                if language in COMMAND_LANGUAGES:
                    errors.append(f"{where}: a {language} block without <!-- run: ... -->")
                continue
            kind, _, value = marker.partition(": ")
            if kind == "file":
                path = root / value
                if not path.is_file():
                    errors.append(f"{where}: no file {value}")
                elif path.read_text(encoding="utf-8") != text:
                    errors.append(f"{where}: the block differs from {value}; copy the file into it")
            elif kind in ("run", "output") and value.startswith("docs."):
                if kind == "run" and language not in COMMAND_LANGUAGES:
                    errors.append(f"{where}: a run marker on a {language or 'plain'} block")
                fixture = value[len("docs."):]
                if fixture not in fixtures:
                    errors.append(f"{where}: no tests/docs/{fixture}.sh runs {value}")
                used.add(fixture)
            elif kind == "run" and value.startswith("package-test "):
                label = value[len("package-test "):]
                if not re.search(rf"doc_command {re.escape(label)}\b", package_test):
                    errors.append(f"{where}: scripts/package-test runs no doc_command {label}")
            elif kind == "run" and value == "ci":
                for command in commands(text):
                    if not ci_runs(root, command):
                        errors.append(f"{where}: .ci/run does not run '{command}'")
            else:
                errors.append(f"{where}: unknown marker '{marker}'")
        for target in LINK.findall(page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            path = (page.parent / file).resolve() if file else page
            if not path.exists():
                errors.append(f"{name}: a link to {target}: no such file")
            elif anchor and path.suffix == ".md" and anchor not in anchors(path):
                errors.append(f"{name}: a link to {target}: no such heading")
    for fixture in sorted(fixtures - used):
        errors.append(f"tests/docs/{fixture}.sh: no block of the docs is marked run: docs.{fixture}")
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


def block(root, marker, index):
    found = [text for page in pages(root) for _, _, m, text in blocks(page) if m == marker]
    if not 1 <= index <= len(found):
        print(f"no block {index} marked <!-- {marker} --> ({len(found)} found)", file=sys.stderr)
        return 1
    sys.stdout.write(found[index - 1])
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(pathlib.Path(argv[2]))
    if len(argv) == 5 and argv[1] == "block":
        return block(pathlib.Path(argv[2]), argv[3], int(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
