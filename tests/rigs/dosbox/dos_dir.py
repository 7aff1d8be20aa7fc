#!/usr/bin/env python3
"""What DIR printed under DOSBox 0.74, entry by entry.

    dos_dir.py [--files] FILE...

Prints one line for each entry of each listing in the files (a file may
hold several, one DIR appended after another):

    A:\\DOCS\\SUB\\NOTE.TXT<TAB>3000<TAB>2003-12-25<TAB>16:47

the path, the size in bytes (<DIR> for a folder), the date and the time as
DOS shows them (DOSBox 0.74's DIR shows an entry's creation fields).
A folder's own "." and ".." are listed too (A:\\DOCS\\.), as they carry
dates of their own; --files prints the files alone. A line that is none of
DIR's (a folder or file not found, a drive not there) ends it with status
1 and the line, so a listing that failed never reads as an empty one.

Imported, listing(paths) gives the entries as Entry tuples.
"""
import re
import sys
from collections import namedtuple

Entry = namedtuple("Entry", "folder name size date time")
# folder: "A:\\" or "A:\\DOCS\\SUB"; name: "NOTE.TXT", "." or ".."; size:
# bytes, None for a folder; date: "YYYY-MM-DD"; time: "HH:MM".


def path_of(entry):
    return entry.folder.rstrip("\\") + "\\" + entry.name


HEADER = re.compile(r"^Directory of ([A-Z]:\\.*?)\\?\.$")
# NAME(8) EXT(3), then the size with thousands' commas or <DIR>, the date
# DD-MM-YYYY and the time H:MM.
ENTRY = re.compile(r"^(.{8}) (.{3}) +(<DIR>|[0-9,]+) +(\d\d)-(\d\d)-(\d{4}) +(\d{1,2}):(\d\d)$")
FOOTER = re.compile(r"^ +[0-9,]+ (File|Dir)\(s\) +[0-9,]+ Bytes( free)?\.$")
VOLUME = re.compile(r"^ ?Volume (in drive|Serial Number)")


class NotAListing(Exception):
    pass


def listing(paths):
    entries = []
    for path in paths:
        with open(path, "rb") as f:
            lines = f.read().decode("cp437").replace("\r\n", "\n").split("\n")
        folder = None
        for number, line in enumerate(lines, 1):
            where = "%s:%d: " % (path, number)
            line = line.rstrip("\x1a")
            if not line.strip() or VOLUME.match(line) or FOOTER.match(line):
                continue
            m = HEADER.match(line)
            if m:
                folder = m.group(1)
                if len(folder) == 2:
                    folder += "\\"
                continue
            m = ENTRY.match(line)
            if not m or folder is None:
                raise NotAListing(where + "not a line of DIR's: " + line)
            base, ext = m.group(1).rstrip(), m.group(2).rstrip()
            name = base + ("." + ext if ext else "")
            size = None if m.group(3) == "<DIR>" else int(m.group(3).replace(",", ""))
            day, month, year, hour, minute = m.group(4, 5, 6, 7, 8)
            entries.append(Entry(folder, name, size, "%s-%s-%s" % (year, month, day),
                                 "%02d:%s" % (int(hour), minute)))
    return entries


def main(argv):
    files_only = "--files" in argv
    paths = [a for a in argv if a != "--files"]
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        entries = listing(paths)
    except (NotAListing, OSError) as e:
        print("dos_dir:", e, file=sys.stderr)
        return 1
    out = sys.stdout
    for e in entries:
        if files_only and e.size is None:
            continue
        out.write("%s\t%s\t%s\t%s\n" % (path_of(e), "<DIR>" if e.size is None else e.size, e.date, e.time))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
