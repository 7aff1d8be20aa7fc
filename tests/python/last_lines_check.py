#!/usr/bin/env python3
# last_lines_check.py MANIFEST IMAGES: the record of one run read as its
# readers read it, by each file's last line, against the changer's folder
# IMAGES of DISKnnn.IMG: a file whose last line says copied is on that
# disk, whole, with the size and CRC-32 of its line; one whose last line
# says anything else is on no disk of the run. Prints each file's last
# result, "NAME=RESULT" a line.
import csv, io, os, subprocess, sys, zlib

manifest, images = sys.argv[1:3]
rows = list(csv.DictReader(io.StringIO(open(manifest, "rb").read().decode("utf-8"), newline="")))
last = {}
for r in rows:
    # The run's own lines (its settings, its end) name no file.
    if r["dos_name"]: last[r["dos_name"]] = r
def die(msg):
    print("record:", msg, file=sys.stderr)
    sys.exit(1)
def on_disk(medium, dos):
    out = subprocess.run(["mcopy", "-n", "-i", os.path.join(images, medium), "::" + dos, "-"], capture_output=True)
    return out.stdout if out.returncode == 0 else None
media = sorted(os.listdir(images))
for dos, r in last.items():
    if r["result"] == "copied":
        data = on_disk(r["medium"], dos)
        if data is None: die("%s says copied and is not on %s" % (dos, r["medium"]))
        if len(data) != int(r["bytes"]) or "%08x" % zlib.crc32(data) != r["crc32"]:
            die("%s on %s is not what its line says" % (dos, r["medium"]))
    else:
        for medium in media:
            if on_disk(medium, dos) is not None: die("%s says %r and is on %s" % (dos, r["result"], medium))
    print("%s=%s" % (dos, r["result"]))
