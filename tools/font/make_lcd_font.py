#!/usr/bin/env python3
"""Regenerate fonts/wine-tahoma-9.bdf, the LCD font.

Takes the 9-pixel hand-drawn bitmap strike of Wine's Tahoma-compatible font
(Debian package fonts-wine) through otf2bdf, keeps the code page 1252
characters, re-encodes them to their 1252 byte values and fixes the metrics
(cell 11 px: ascent 9, descent 2). The output is byte-for-byte reproducible.

Usage: tools/font/make_lcd_font.py [--ttf PATH] [--otf2bdf PROGRAM] [-o OUTPUT]
Standard library only.
"""

import argparse
import os
import subprocess
import sys

DEFAULT_TTF = "/usr/share/wine/fonts/tahoma.ttf"
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_OUTPUT = os.path.join(REPO_ROOT, "fonts", "wine-tahoma-9.bdf")

ASCENT = 9
DESCENT = 2


def cp1252_map():
    """Unicode code point -> code page 1252 byte, for every defined printable byte."""
    mapping = {}
    for byte in list(range(0x20, 0x7F)) + list(range(0x80, 0x100)):
        try:
            char = bytes([byte]).decode("cp1252")
        except UnicodeDecodeError:
            continue  # 0x81, 0x8D, 0x8F, 0x90, 0x9D are undefined
        mapping[ord(char)] = byte
    return mapping


def fail(message):
    sys.exit("make_lcd_font: " + message)


def run_otf2bdf(program, ttf):
    command = [program, "-r", "72", "-p", "9", ttf]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    except FileNotFoundError:
        fail(f"{program} not found (Debian package otf2bdf)")
    # otf2bdf 3.x exits with status 8 even when it succeeds; judge by the output.
    text = result.stdout.decode("ascii", errors="strict")
    if result.returncode not in (0, 8) or not text.rstrip().endswith("ENDFONT"):
        fail(f"{' '.join(command)} failed (status {result.returncode}): "
             + result.stderr.decode(errors="replace").strip())
    return text


def split_font(text):
    """Header lines (up to CHARS), list of glyph line lists."""
    lines = text.splitlines()
    header, glyphs, current = [], [], None
    for line in lines:
        keyword = line.split(" ", 1)[0]
        if current is not None:
            current.append(line)
            if keyword == "ENDCHAR":
                glyphs.append(current)
                current = None
        elif keyword == "STARTCHAR":
            current = [line]
        elif keyword in ("ENDFONT", "CHARS"):
            continue
        else:
            header.append(line)
    if current is not None:
        fail("otf2bdf output ends inside a glyph")
    return header, glyphs


def glyph_encoding(glyph):
    for line in glyph:
        if line.startswith("ENCODING "):
            return int(line.split()[1])
    fail(f"glyph without ENCODING: {glyph[0]}")


def convert(text, source_name):
    header, glyphs = split_font(text)
    mapping = cp1252_map()

    out_header = ["STARTFONT 2.1",
                  f"COMMENT Code page 1252 subset of the 9-pixel bitmap strike of {source_name}",
                  "COMMENT (fonts-wine), made by tools/font/make_lcd_font.py."]
    for line in header:
        keyword = line.split(" ", 1)[0]
        if keyword in ("STARTFONT", "COMMENT"):
            continue  # COMMENT lines name tool versions; drop them for reproducibility
        if keyword == "FONT":
            fields = line[len("FONT "):].split("-")
            if len(fields) == 15:
                fields[13], fields[14] = "microsoft", "cp1252"
            line = "FONT " + "-".join(fields)
        elif keyword == "FONT_ASCENT":
            line = f"FONT_ASCENT {ASCENT}"
        elif keyword == "FONT_DESCENT":
            line = f"FONT_DESCENT {DESCENT}"
        elif keyword == "CHARSET_REGISTRY":
            line = 'CHARSET_REGISTRY "microsoft"'
        elif keyword == "CHARSET_ENCODING":
            line = 'CHARSET_ENCODING "cp1252"'
        out_header.append(line)

    selected = {}
    for glyph in glyphs:
        code_point = glyph_encoding(glyph)
        byte = mapping.get(code_point)
        if byte is None:
            continue
        selected[byte] = [f"ENCODING {byte}" if line.startswith("ENCODING ") else line
                          for line in glyph]

    missing = sorted(set(mapping.values()) - set(selected))
    if missing:
        fail("the font lacks code page 1252 bytes " + ", ".join(f"0x{b:02X}" for b in missing))

    # The bounding box of the subset, not of the whole font.
    left = bottom = 1 << 30
    right = top = -(1 << 30)
    for glyph in selected.values():
        for line in glyph:
            if line.startswith("BBX "):
                width, height, x_off, y_off = (int(v) for v in line.split()[1:5])
                if width > 0 and height > 0:
                    left, right = min(left, x_off), max(right, x_off + width)
                    bottom, top = min(bottom, y_off), max(top, y_off + height)
    out_header = [f"FONTBOUNDINGBOX {right - left} {top - bottom} {left} {bottom}"
                  if line.startswith("FONTBOUNDINGBOX ") else line for line in out_header]

    out = out_header + [f"CHARS {len(selected)}"]
    for byte in sorted(selected):
        out.extend(selected[byte])
    out.append("ENDFONT")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ttf", default=DEFAULT_TTF, help=f"source font (default {DEFAULT_TTF})")
    parser.add_argument("--otf2bdf", default="otf2bdf", help="otf2bdf program")
    parser.add_argument("-o", "--output", default=DEFAULT_OUTPUT, help="output BDF file")
    args = parser.parse_args()

    if not os.path.isfile(args.ttf):
        fail(f"{args.ttf} not found (Debian package fonts-wine)")
    bdf = convert(run_otf2bdf(args.otf2bdf, args.ttf), os.path.basename(args.ttf))
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(bdf)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
