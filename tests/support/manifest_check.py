#!/usr/bin/env python3
# manifest_check.py MANIFEST IMAGES ORIG [NAME=RESULT]...: the record of one
# run against the disks it wrote and the original files in ORIG. IMAGES is
# the changer's folder of DISKnnn.IMG, or DEVICE=IMAGE for a diskette drive
# (every line names DEVICE, the disk is read from IMAGE). Every line that
# names a disk names a file that is on it, whole, with the size and CRC-32
# (Python's zlib) of its original; every file on a disk has its line;
# NAME=RESULT is a line without a disk that the record must hold. Prints
# the files on the disks.
import csv, io, os, re, subprocess, sys, zlib

manifest, images, orig = sys.argv[1:4]
others = dict(a.split("=", 1) for a in sys.argv[4:])
raw = open(manifest, "rb").read()
def die(msg):
    print("manifest:", msg, file=sys.stderr)
    print(raw.decode("utf-8", "replace"), file=sys.stderr)
    sys.exit(1)
header = b"run,disk,medium,dos_name,source_name,bytes,crc32,result\r\n"
if not raw.startswith(header): die("does not start with the header")
if raw.count(b"run,disk,medium") != 1: die("holds the header more than once")
if not raw.endswith(b"\r\n") or b"\n" in raw.replace(b"\r\n", b""): die("a line end that is not CR LF")
rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))[1:]
if len({r[0] for r in rows}) > 1: die("more than one run")
for r in rows:
    if len(r) != 8: die("a line of %d fields: %r" % (len(r), r))
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", r[0]): die("run %r" % r[0])
def mdir(img):
    out = subprocess.run(["mdir", "-b", "-i", img, "::"], capture_output=True, text=True).stdout
    return {l.strip().removeprefix("::/") for l in out.splitlines() if l.strip()}
landed = set()
if "=" in images:
    device, image = images.split("=", 1)
    disks = {device: image}
else:
    disks = {name: os.path.join(images, name) for name in sorted(os.listdir(images))}
for name, path in disks.items():
    landed |= {(name, f) for f in mdir(path)}
recorded = set()
for run, disk, medium, dos, source, size, crc, result in rows:
    if not disk:
        if others.pop(source, None) != result or crc or medium: die("unexpected line for %r: %r" % (source, result))
        if int(size) != os.path.getsize(os.path.join(orig, source)): die("size of %r" % source)
        continue
    if medium not in disks or ("=" not in images and medium != "DISK%03d.IMG" % int(disk)):
        die("disk %s is %s" % (disk, medium))
    if result != "copied": die("%s: %s" % (source, result))
    data = subprocess.run(["mcopy", "-n", "-i", disks[medium], "::" + dos, "-"],
                          capture_output=True).stdout
    original = open(os.path.join(orig, source), "rb").read()
    if data != original: die("%s on %s is not %r" % (dos, medium, source))
    if int(size) != len(original): die("bytes of %r: %s" % (source, size))
    if crc != "%08x" % zlib.crc32(original): die("crc32 of %r: %s" % (source, crc))
    recorded.add((medium, dos))
if others: die("no line for %r" % others)
if recorded != landed:
    die("on the images but not recorded: %r; recorded but not there: %r" % (landed - recorded, recorded - landed))
print(" ".join(sorted("%s:%s" % x for x in landed)))
