#!/usr/bin/env python3
"""Writes docs/messages.md from src/platform/message_list.inc: every console message with its
English meaning and the exit status of the fault it reports. With --check, says whether the
file is current instead (exit 1 when not)."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
text = (root / "src/platform/message_list.inc").read_text(encoding="utf-8")
entries = re.findall(r'TEMBRO_MESSAGE\((\w+), (\d), "(.*)",\n\s*"(.*)"\)', text)

def shown(s):
    s = s.replace("\\n", "").replace("|", "\\|")
    return s if s.strip() else "(blank)"

kinds = {"0": "report line", "1": "usage, FAL file", "2": "parameters and files",
         "3": "bad or unsupported JPEG data", "4": "layout, memory, writes"}
lines = [
    "# Console messages",
    "",
    "<!-- Made by tools/make_messages_doc.py from src/platform/message_list.inc; do not edit. -->",
    "",
    "Every text the converter prints, in the order of its catalogue: the Japanese text as the",
    "report shows it (Shift JIS bytes on standard output), the English text that `-e` prints in",
    "its place, and the exit status of the run it ends (0: a report line, the run goes on).",
    "`%d`, `%u`, `%X` and `%s` stand for a number, a hexadecimal number and a text (a file name,",
    "or text from the file) filled in when the message is printed.",
    "",
    "| name | status | Japanese | English |",
    "|---|---|---|---|",
]
for name, status, japanese, english in entries:
    lines.append(f"| `{name}` | {status} | {shown(japanese)} | {shown(english)} |")
lines += ["", "Statuses: " + "; ".join(f"{k} {v}" for k, v in kinds.items()) + ".", ""]
out = "\n".join(lines)
target = root / "docs/messages.md"
if "--check" in sys.argv:
    if not target.exists() or target.read_text(encoding="utf-8") != out:
        print("docs/messages.md is not current: run tools/make_messages_doc.py")
        sys.exit(1)
    sys.exit(0)
target.write_text(out, encoding="utf-8")
print(f"{len(entries)} messages")
