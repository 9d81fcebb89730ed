#!/usr/bin/env python3
"""Writes src/platform/sjis_table.inc: the Shift JIS code of every non-ASCII character that
src/platform/message_list.inc uses, sorted by code point. Run it after adding a message."""
import pathlib

root = pathlib.Path(__file__).resolve().parent.parent
text = (root / "src/platform/message_list.inc").read_text(encoding="utf-8")
chars = sorted({c for c in text if ord(c) > 0x7F})
lines = ["// Made by tools/make_sjis_table.py from message_list.inc; do not edit.",
         "// {Unicode code point, Shift JIS code (one byte below 0x100)}"]
for c in chars:
    b = c.encode("shift_jis")
    code = b[0] if len(b) == 1 else (b[0] << 8) | b[1]
    lines.append("{0x%04X, 0x%04X}, // %s" % (ord(c), code, c))
(root / "src/platform/sjis_table.inc").write_text("\n".join(lines) + "\n", encoding="utf-8")
print(f"{len(chars)} characters")
