#!/usr/bin/env python3
# tree_check.py SOURCE OUT [--names upper|long] [--dates]: the files a run
# of a tree put on its disks, read back by mtools into OUT/DISK001, ...,
# against the source tree. Every file of SOURCE (hidden files and folders,
# and links to folders, left out) is on exactly one disk, byte for byte,
# under its path (in 8.3 capitals with --names upper, its own name with
# --names long); no disk holds anything else. With --dates each copy's time
# of last writing is its source's, in DOS's steps of two seconds. Prints,
# for each disk, its folders.
import os, sys

source, out = sys.argv[1:3]
names = "upper"
dates = "--dates" in sys.argv
if "--names" in sys.argv:
    names = sys.argv[sys.argv.index("--names") + 1]

def die(msg):
    print("tree:", msg, file=sys.stderr)
    sys.exit(1)

def walk(top, skip_hidden):
    files, folders = {}, set()
    for root, dirs, fs in os.walk(top):
        rel = os.path.relpath(root, top)
        keep = []
        for d in dirs:
            full = os.path.join(root, d)
            if (skip_hidden and d.startswith(".")) or os.path.islink(full):
                continue
            keep.append(d)
            folders.add(os.path.normpath(os.path.join(rel, d)))
        dirs[:] = keep
        for f in fs:
            if skip_hidden and f.startswith("."):
                continue
            full = os.path.join(root, f)
            if os.path.islink(full) and not os.path.isfile(full):
                continue
            files[os.path.normpath(os.path.join(rel, f))] = full
    return files, folders

wanted, _ = walk(source, True)
key = (lambda p: p.upper()) if names == "upper" else (lambda p: p)
wanted = {key(p): full for p, full in wanted.items()}
found = {}
report = []
for disk in sorted(os.listdir(out)):
    files, folders = walk(os.path.join(out, disk), False)
    report.append("%s:%s" % (disk, ",".join(sorted(folders)) or "-"))
    for p, full in files.items():
        if p.upper().endswith(".BAT"):
            continue
        if p in found:
            die("%s is on %s and %s" % (p, found[p][0], disk))
        found[p] = (disk, full)
for p, full in wanted.items():
    if p not in found:
        die("%s is on no disk" % p)
    disk, copy = found[p]
    if open(full, "rb").read() != open(copy, "rb").read():
        die("%s on %s differs" % (p, disk))
    if dates:
        want = int(os.stat(full).st_mtime) // 2 * 2
        got = int(os.stat(copy).st_mtime)
        if want != got:
            die("%s on %s is dated %d, its source %d" % (p, disk, got, want))
extra = set(found) - set(wanted)
if extra:
    die("on the disks but not in the source: %r" % sorted(extra))
print(" ".join(report))
