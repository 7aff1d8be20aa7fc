#!/usr/bin/env python3
# make_set.py SOURCE IMAGES MANIFEST [SCALE]: a small set as a run leaves it,
# made with mtools: three FAT12 images IMAGES/DISK001.IMG .. DISK003.IMG
# (volume serials 1111-AAAA, 2222-BBBB, 3333-CCCC), the manifest of the
# run (eleven columns, with volumes) and the source tree in SOURCE, its
# files dated as the manifest says. big.bin is in two pieces, on disks 1
# and 2; SCALE (default 1) makes the files that many times larger.
import os, random, subprocess, sys, zlib

source, images, manifest = sys.argv[1:4]
scale = int(sys.argv[4]) if len(sys.argv) > 4 else 1
rng = random.Random(1234)
run = "2024-05-06T07:08:09+00:00"
serials = {1: "1111AAAA", 2: "2222BBBB", 3: "3333CCCC"}
big = bytes(rng.getrandbits(8) for _ in range(300000 * scale))
cut = 200000 * scale
# disk, DOS path, host path, bytes, piece
items = [
    (1, "ONE.TXT", "one.txt", b"one\n" * 250 * scale, ""),
    (1, "BIG.001", "big.bin", big[:cut], "1/2"),
    (2, "DOCS\\TWO.TXT", "docs/two.txt", bytes(rng.getrandbits(8) for _ in range(2000 * scale)), ""),
    (2, "BIG.002", "big.bin", big[cut:], "2/2"),
    (3, "THREE.BIN", "three.bin", bytes(rng.getrandbits(8) for _ in range(150000 * scale)), ""),
]
dates = {"one.txt": 1000000001, "big.bin": 1100000000, "docs/two.txt": 1200000003, "three.bin": 1300000004}

os.makedirs(images, exist_ok=True)
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
for disk, serial in serials.items():
    image = "%s/DISK%03d.IMG" % (images, disk)
    subprocess.run(["mformat", "-C", "-f", "1440", "-N", serial, "-i", image, "::"], check=True, env=env)
for disk, dos_path, host_path, data, piece in items:
    image = "%s/DISK%03d.IMG" % (images, disk)
    if "\\" in dos_path:
        subprocess.run(["mmd", "-D", "s", "-i", image, "::" + dos_path.split("\\")[0]], env=env,
                       stderr=subprocess.DEVNULL)
    tmp = os.path.join(images, ".part")
    open(tmp, "wb").write(data)
    subprocess.run(["mcopy", "-o", "-i", image, tmp, "::" + dos_path.replace("\\", "/")], check=True, env=env)
    os.remove(tmp)

full = {}
for disk, dos_path, host_path, data, piece in items:
    full[host_path] = full.get(host_path, b"") + data
for host_path, data in full.items():
    path = os.path.join(source, host_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
    os.utime(path, (dates[host_path], dates[host_path]))

with open(manifest, "w", newline="") as m:
    m.write("run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified\r\n")
    for disk, dos_path, host_path, data, piece in items:
        serial = serials[disk][:4] + "-" + serials[disk][4:]
        when = "%s+00:00" % __import__("datetime").datetime.utcfromtimestamp(dates[host_path]).isoformat()
        m.write("%s,%d,DISK%03d.IMG,%s,%s,%d,%08x,copied,%s,%s,%s\r\n" % (
            run, disk, disk, dos_path, host_path, len(data), zlib.crc32(data), piece, serial, when))
