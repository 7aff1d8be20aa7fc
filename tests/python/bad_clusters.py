#!/usr/bin/env python3
# bad_clusters.py IMAGE: the number of clusters the first FAT of a FAT12
# image marks bad (0xFF7), and the first sector of each, one a line after
# the count ("8" then "200 201 ... 207").
import sys

def bad_clusters(img):
    data = open(img, "rb").read()
    spc = data[13]
    reserved = int.from_bytes(data[14:16], "little")
    fats = data[16]
    roots = int.from_bytes(data[17:19], "little")
    total = int.from_bytes(data[19:21], "little") or int.from_bytes(data[32:36], "little")
    per_fat = int.from_bytes(data[22:24], "little")
    fat = data[reserved * 512:(reserved + per_fat) * 512]
    first_data = reserved + fats * per_fat + (roots * 32 + 511) // 512
    clusters = (total - first_data) // spc
    def entry(c):
        v = int.from_bytes(fat[c + c // 2:c + c // 2 + 2], "little")
        return v >> 4 if c & 1 else v & 0xFFF
    return [first_data + (c - 2) * spc for c in range(2, clusters + 2) if entry(c) == 0xFF7]

if __name__ == "__main__":
    sectors = bad_clusters(sys.argv[1])
    print(len(sectors))
    print(" ".join(str(s) for s in sectors))
