#!/usr/bin/env python3
"""The docs' pictures are the ones the picture program makes.

    check_pictures.py ROOT PROGRAM

Every picture a page of docs/ shows (a link into pictures/) is one that PROGRAM --list names,
every picture it names is in docs/pictures/ and is shown by a page; PROGRAM, run into a scratch
folder, makes each of them as a PNG of a real window (not a blank one).
"""
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import zlib

IMAGE = re.compile(r"!\[[^\]]*\]\(pictures/([^)\s]+)\)")


def shown(root):
    """(page, picture) of every picture link of the docs."""
    return [(page.name, name) for page in sorted((root / "docs").glob("*.md"))
            for name in IMAGE.findall(page.read_text(encoding="utf-8"))]


def png_size_and_colours(path):
    """Width, height and the number of distinct palette entries used, of an 8-bit PNG."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind, body)
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    if colour != 3:
        raise ValueError(f"colour type {colour}, not a palette")
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    used = set()
    for row in range(height):
        used.update(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
    return width, height, len(used)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, program = pathlib.Path(argv[1]), argv[2]
    made = subprocess.run([program, "--list"], check=True, capture_output=True,
                          text=True).stdout.split()
    errors = []
    links = shown(root)
    for page, name in links:
        if name not in made:
            errors.append(f"docs/{page} shows pictures/{name}, which {program} does not make")
    for name in made:
        if name not in {n for _, n in links}:
            errors.append(f"pictures/{name} is made, but no page of docs/ shows it")
        if not (root / "docs/pictures" / name).is_file():
            errors.append(f"docs/pictures/{name} is not in the tree: run scripts/pictures")
    kept = {p.name for p in (root / "docs/pictures").glob("*.png")}
    for name in sorted(kept - set(made)):
        errors.append(f"docs/pictures/{name} is made by nothing: remove it")
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run([program, scratch], capture_output=True, text=True, timeout=100)
        if run.returncode != 0:
            errors.append(f"{program} failed ({run.returncode}):\n{run.stdout}{run.stderr}")
        for name in made:
            path = pathlib.Path(scratch) / name
            if not path.is_file():
                errors.append(f"{program} did not make {name}")
                continue
            try:
                width, height, colours = png_size_and_colours(path)
            except (ValueError, KeyError, zlib.error, struct.error) as error:
                errors.append(f"{name}: {error}")
                continue
            # A drawn window has text, frames and a few shades; an empty grab is one colour.
            if width < 150 or height < 40 or colours < 4:
                errors.append(f"{name}: {width}x{height} with {colours} colours: no window drawn")
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
