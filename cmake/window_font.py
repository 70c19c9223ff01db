#!/usr/bin/env python3
"""Cuts the window's own font out of the system's Noto Sans CJK SC.

The window draws its Chinese texts with Noto Sans CJK SC where Microsoft
YaHei is missing. Reading a few hundred glyphs out of the 20 MB collections
maps megabytes of them, and FreeType and harfbuzz keep the huge fonts'
tables in memory. This keeps only the characters the window can show: every
character of the files that hold its texts, printable ASCII and Latin-1 for
the texts made at run time (port names, versions, percentages, file names),
the general and the CJK punctuation and the full-width forms. Glyphs, hints,
layout features and metrics are kept as they are, so the window's pixels are
those of the full font; only the family is renamed, so that the font never
stands for the full one and characters it lacks fall back to it.

Usage: window_font.py --family NAME --text FILE... --version TEXT
                      --face IN.ttc INDEX OUT.otf [--face ...]
"""
import argparse
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# Name records that carry the family: family, full name, PostScript name,
# typographic family, WWS family. The unique identifier (3) is rebuilt too.
FAMILY_NAMES = (1, 4, 16, 21)
POSTSCRIPT_NAME = 6
UNIQUE_ID = 3

RANGES = (
    (0x20, 0x7E),      # printable ASCII
    (0xA0, 0xFF),      # Latin-1 (file names, the copyright sign)
    (0x2010, 0x2027),  # dashes, quotes, the ellipsis
    (0x3000, 0x303F),  # CJK symbols and punctuation
    (0xFF01, 0xFF65),  # full-width forms
    (0xFFE0, 0xFFE6),
)


def characters(text_files, extra_texts):
    chars = set()
    for first, last in RANGES:
        chars.update(range(first, last + 1))
    for path in text_files:
        with open(path, encoding="utf-8") as f:
            chars.update(ord(c) for c in f.read() if c.isprintable())
    for text in extra_texts:
        chars.update(ord(c) for c in text if c.isprintable())
    return chars


def options():
    o = subset.Options()
    o.layout_features = ["*"]
    o.layout_scripts = ["*"]
    o.name_IDs = ["*"]
    o.name_languages = ["*"]
    o.name_legacy = True
    o.legacy_cmap = True
    o.symbol_cmap = True
    o.notdef_outline = True
    o.hinting = True
    o.desubroutinize = False
    # The font's own figures, not ones recomputed for the subset: line
    # metrics, bounds and the ranges a font database reads its scripts from.
    o.recalc_bounds = False
    o.recalc_timestamp = False
    o.recalc_average_width = False
    o.recalc_max_context = False
    o.prune_unicode_ranges = False
    # The baseline table names no glyph: kept as it is.
    o.drop_tables = [t for t in o.drop_tables if t != "BASE"]
    o.passthrough_tables = True
    return o


def rename(font, family):
    name = font["name"]
    old_family = name.getDebugName(1)
    old_ps_family = name.getDebugName(POSTSCRIPT_NAME).split("-")[0]
    ps_family = family.replace(" ", "")
    for record in name.names:
        text = record.toUnicode()
        if record.nameID in FAMILY_NAMES:
            text = text.replace(old_family, family)
        elif record.nameID in (POSTSCRIPT_NAME, UNIQUE_ID):
            text = text.replace(old_ps_family, ps_family)
        else:
            continue
        record.string = text
    still = [r.toUnicode() for r in name.names
             if r.nameID in FAMILY_NAMES and old_family in r.toUnicode().replace(family, "")]
    if still:
        sys.exit(f"window_font: family names left unchanged: {still}")


def cut(source, index, out, family, chars):
    font = TTFont(source, fontNumber=index, lazy=False, recalcBBoxes=False, recalcTimestamp=False)
    subsetter = subset.Subsetter(options())
    subsetter.populate(unicodes=chars)
    subsetter.subset(font)
    rename(font, family)
    font.save(out, reorderTables=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--family", required=True)
    parser.add_argument("--text", nargs="+", default=[], help="files holding the window's texts")
    parser.add_argument("--version", default="", help="the version the title bar shows")
    parser.add_argument("--face", nargs=3, action="append", required=True, metavar=("TTC", "INDEX", "OUT"))
    args = parser.parse_args()
    chars = characters(args.text, [args.version])
    for source, index, out in args.face:
        cut(source, int(index), out, args.family, chars)


if __name__ == "__main__":
    main()
