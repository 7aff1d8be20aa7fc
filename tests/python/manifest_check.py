#!/usr/bin/env python3
# manifest_check.py MANIFEST IMAGES ORIG [NAME=RESULT]...: the record of one
# run against the disks it wrote and the original files in ORIG. IMAGES is
# the changer's folder of DISKnnn.IMG, or DEVICE=IMAGE for a diskette drive
# (every line names DEVICE, the disk is read from IMAGE). Every line that
# names a disk names a file that is on it, whole (or, for a piece k/n, the
# bytes of the original it holds), with the size and CRC-32 (Python's zlib)
# of what it holds, and the original's time of last writing; every file on
# a disk has its line, but the batch files that join pieces; each line names
# the volume serial of its disk's boot sector, and no more bad clusters
# than the disk's FAT marks (its last line their number); NAME=RESULT is a
# line without a disk that the record must hold. A file's last line is the
# one that counts. The run's own lines (its settings first, how it ended)
# name no file. Prints the files on the disks. The columns are read by
# their names.
import csv, datetime, io, os, re, subprocess, sys, zlib

manifest, images, orig = sys.argv[1:4]
others = dict(a.split("=", 1) for a in sys.argv[4:])
raw = open(manifest, "rb").read()
def die(msg):
    print("manifest:", msg, file=sys.stderr)
    print(raw.decode("utf-8", "replace"), file=sys.stderr)
    sys.exit(1)
header = b"run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified,bad_clusters\r\n"
if not raw.startswith(header): die("does not start with the header")
if raw.count(b"run,disk,medium") != 1: die("holds the header more than once")
if not raw.endswith(b"\r\n") or b"\n" in raw.replace(b"\r\n", b""): die("a line end that is not CR LF")
rows = list(csv.DictReader(io.StringIO(raw.decode("utf-8"), newline="")))
if len({r["run"] for r in rows}) > 1: die("more than one run")
iso = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
for r in rows:
    if None in r or None in r.values(): die("a line of another number of fields: %r" % r)
    if not re.fullmatch(iso, r["run"]): die("run %r" % r["run"])
# The run's own lines: the first says it began (or resumed), with its
# settings, a last one how it ended (none after a kill); none names a
# disk, a file or a check sum.
def own(r): return not r["dos_name"]
for r in filter(own, rows):
    if r["disk"] or r["medium"] or r["crc32"] or r["bytes"] != "0" or r["piece"] or r["bad_clusters"]:
        die("the run's own line %r" % r)
    if not re.fullmatch(r"run begun|run resumed|run ended: .+", r["result"]): die("the run's own line %r" % r)
if not rows or not own(rows[0]) or rows[0]["result"] not in ("run begun", "run resumed"):
    die("the run's first line does not say it began")
rows = [r for r in rows if not own(r)]
# A file's last line says what became of it (a copy read back bad has its
# line corrected, and made again, a line more): the lines before are
# passed over, but each disk's last line, which holds its bad clusters.
last_of_disk = {}
for r in rows:
    if r["disk"]: last_of_disk[r["medium"]] = r["bad_clusters"]
last = {}
for r in rows: last[(r["source_name"], r["piece"])] = r
rows = [r for r in rows if last[(r["source_name"], r["piece"])] is r]
def modified(path):
    when = int(os.stat(path).st_mtime)
    return datetime.datetime.fromtimestamp(when).astimezone().isoformat()
def mdir(img):
    out = subprocess.run(["mdir", "-/", "-b", "-i", img, "::"], capture_output=True, text=True).stdout
    files = set()
    for l in out.splitlines():
        l = l.strip().removeprefix("::/")
        if l and not l.endswith("/"): files.add(l)
    return files
# The volume serial of an image's boot sector, as DOS shows it.
def serial(img):
    boot = open(img, "rb").read(512)
    if boot[38] != 0x29: return ""
    n = int.from_bytes(boot[39:43], "little")
    return "%04X-%04X" % (n >> 16, n & 0xFFFF)
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from bad_clusters import bad_clusters as bad_sectors
# The clusters an image's first FAT marks bad (0xFF7).
def bad_clusters(img): return len(bad_sectors(img))
landed = set()
if "=" in images:
    device, image = images.split("=", 1)
    disks = {device: image}
else:
    disks = {name: os.path.join(images, name) for name in sorted(os.listdir(images))}
for name, path in disks.items():
    landed |= {(name, f) for f in mdir(path) if not f.upper().endswith(".BAT")}
recorded = set()
offsets = {}
seen = {}
for r in rows:
    disk, medium, dos, source, size, crc, result, piece = (r[k] for k in (
        "disk", "medium", "dos_name", "source_name", "bytes", "crc32", "result", "piece"))
    if not disk:
        if r["volume"] or r["bad_clusters"]: die("a volume or bad clusters for a file on no disk: %r" % r)
        if others.pop(source, None) != result or crc or medium: die("unexpected line for %r: %r" % (source, result))
        if int(size) != os.path.getsize(os.path.join(orig, source)): die("size of %r" % source)
        continue
    if medium not in disks or ("=" not in images and medium != "DISK%03d.IMG" % int(disk)):
        die("disk %s is %s" % (disk, medium))
    if r["volume"] != serial(disks[medium]): die("volume of disk %s: %r" % (disk, r["volume"]))
    if not r["bad_clusters"].isdigit() or int(r["bad_clusters"]) > bad_clusters(disks[medium]):
        die("bad clusters of disk %s: %r" % (disk, r["bad_clusters"]))
    if result not in ("copied", "moved"): die("%s: %s" % (source, result))
    if r["modified"] != modified(os.path.join(orig, source)): die("modified of %r: %s" % (source, r["modified"]))
    data = subprocess.run(["mcopy", "-n", "-i", disks[medium], "::" + dos.replace("\\", "/"), "-"],
                          capture_output=True).stdout
    original = open(os.path.join(orig, source), "rb").read()
    if piece:
        # Pieces come in order; each holds the bytes after the one before.
        k, n = (int(x) for x in piece.split("/"))
        if k != seen.get(source, (0, n))[0] + 1: die("piece %s of %r out of order" % (piece, source))
        seen[source] = (k, n)
        at = offsets.get(source, 0)
        original = original[at:at + len(data)]
        offsets[source] = at + len(data)
    if data != original: die("%s on %s is not %r" % (dos, medium, source))
    if int(size) != len(original): die("bytes of %r: %s" % (source, size))
    if crc != "%08x" % zlib.crc32(original): die("crc32 of %r: %s" % (source, crc))
    if (medium, dos) in recorded: die("%s on %s recorded twice" % (dos, medium))
    recorded.add((medium, dos))
for source, at in offsets.items():
    if at != os.path.getsize(os.path.join(orig, source)): die("the pieces of %r hold %d bytes" % (source, at))
    if seen[source][0] != seen[source][1]: die("%r has %d of its %d pieces" % ((source,) + seen[source]))
if others: die("no line for %r" % others)
for medium, bad in last_of_disk.items():
    if medium in disks and bad != str(bad_clusters(disks[medium])):
        die("the last line of %s says %s bad clusters" % (medium, bad))
# Every file on a disk has its line: the lines name them by their 8.3
# paths, mdir by their long ones, so disk by disk the counts must agree.
for name in disks:
    on_disk = len([f for d, f in landed if d == name])
    lines = len([f for d, f in recorded if d == name])
    if on_disk != lines:
        die("%s holds %d files, %d recorded: %r" % (name, on_disk, lines, sorted(f for d, f in landed if d == name)))
print(" ".join(sorted("%s:%s" % x for x in landed)))
