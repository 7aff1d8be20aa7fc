#!/bin/bash
# The round trip: a tree with long names, old dates and a file larger than
# a disk, copied onto FAT12 images (-r --long-names --keep-dates --split
# --manifest), is read back by --restore into an empty folder that matches
# the source by diff -r and by every file's date, the images untouched; read
# again into the same folder, every file is there already. Without the
# manifest every file comes back under its own name, the big file joined
# again where its pieces carry its long name, else as the pieces they are.
# A disk left out, a byte flipped in one image and a file of the user's in
# the way each give their line and exit 1, and leave no file half-written.
# The order of the syncs and renames, by strace.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_trip_$$"
E2E_SESSION=trip
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../support/e2e_restore.sh
source "$SUPPORT/e2e_restore.sh"

SRC=$WORK/src
mkdir -p "$SRC/Holiday photos/Day one" "$SRC/docs/deep/deeper" "$SRC/data"
head -c 5000 /dev/urandom >"$SRC/Holiday photos/My holiday.jpeg"
head -c 6000 /dev/urandom >"$SRC/Holiday photos/Day one/a rather long file name of forty-one chars.dat"
head -c 3000000 /dev/urandom >"$SRC/data/big.bin"
echo "read me" >"$SRC/readme.txt"
printf 'umlaut' >"$SRC/docs/$(printf '\xc3\x84rger \xc3\xbcber alles.txt')"
python3 -c 'import sys; sys.stdout.write("FLIP-ME-" * 250)' >"$SRC/docs/deep/flip-me.txt"
for k in $(seq 1 40); do head -c $((k * 997)) /dev/urandom >"$SRC/docs/deep/deeper/part$k.dat"; done
: >"$SRC/docs/empty.txt"
touch -d '1987-06-05 04:03:21' "$SRC/Holiday photos/My holiday.jpeg"  # odd seconds: the manifest keeps them
touch -d '2099-12-31 23:59:58' "$SRC/readme.txt"
touch -d '1999-01-01 00:00:00' "$SRC/data/big.bin"
cp -a "$SRC" "$WORK/orig"

copy_run_onto_images "$SRC" "$WORK/fl" -r --long-names --keep-dates --split --manifest "$WORK/m.csv"
images=$(find "$WORK/fl" -name 'DISK*.IMG' | wc -l)
[ "$images" -ge 3 ] || fail "only $images images"
(cd "$WORK/fl" && sha256sum DISK*.IMG) >"$WORK/images.sums"
files=$(find "$WORK/orig" -type f | wc -l)

restore() { # DIR IMAGES [more options]: a changer needs no terminal
  local out=$1 images=$2
  shift 2
  "$BIN" --restore "$out" --drive A=images:"$images" "$@" </dev/null >"$WORK/r.out" 2>"$WORK/r.err"
}

# Into an empty folder: the source again, dated as it was.
restore "$WORK/out" "$WORK/fl" --manifest "$WORK/m.csv"
status=$?
[ "$status" = 0 ] || { cat "$WORK/r.out" "$WORK/r.err"; fail "restore: exit status $status"; }
diff -r "$WORK/orig" "$WORK/out" || fail "the restored tree differs from the source"
[ "$(file_dates "$WORK/orig")" = "$(file_dates "$WORK/out")" ] ||
  { diff <(file_dates "$WORK/orig") <(file_dates "$WORK/out"); fail "the restored dates differ"; }
tail -1 "$WORK/r.out" | grep -q "^Restored $files of $files files, .* from $images disks into \"$WORK/out\"\.$" ||
  fail "totals: $(cat "$WORK/r.out")"
grep -q "^Disk $images of $images (DISK00$images.IMG): $files of $files files, .*, 100%$" "$WORK/r.err" ||
  fail "progress: $(cat "$WORK/r.err")"
(cd "$WORK/fl" && sha256sum -c --quiet "$WORK/images.sums") || fail "an image changed"

# Again into the same folder: nothing to write, nothing replaced.
restore "$WORK/out" "$WORK/fl" --manifest "$WORK/m.csv" || fail "restore again: exit status $?"
tail -1 "$WORK/r.out" | grep -q "^Restored $files of $files files ($files there already)" || fail "again: $(cat "$WORK/r.out")"

# Without the manifest: every file under its long name; the big file
# joined again, as its pieces carry its long name and number.
restore "$WORK/plain" "$WORK/fl" || { cat "$WORK/r.out"; fail "restore without a manifest"; }
for f in "Holiday photos/My holiday.jpeg" readme.txt "docs/deep/flip-me.txt" "docs/empty.txt" \
  "docs/$(printf '\xc3\x84rger \xc3\xbcber alles.txt')"; do
  cmp -s "$WORK/orig/$f" "$WORK/plain/$f" || fail "without a manifest: $f"
done
[ -e "$WORK/plain/data/big.bin" ] || fail "the big file is not joined: $(ls "$WORK/plain/data")"
cmp -s "$WORK/plain/data/big.bin" "$WORK/orig/data/big.bin" || fail "the joined file differs"
[ -z "$(ls "$WORK/plain/data" | grep -v '^big.bin$')" ] || fail "pieces beside the joined file: $(ls "$WORK/plain/data")"

# A disk left out: its files are missing, the others come back.
mkdir "$WORK/gap"
cp "$WORK/fl"/DISK*.IMG "$WORK/gap/" && rm "$WORK/gap/DISK002.IMG"
restore "$WORK/out_gap" "$WORK/gap" --manifest "$WORK/m.csv"
status=$?
[ "$status" = 1 ] || fail "a disk left out: exit status $status"
grep -q " disk 2: missing: its disk was not among those in A:$" "$WORK/r.out" || fail "no line for disk 2: $(cat "$WORK/r.out")"
! grep -v " disk 2: missing: " "$WORK/r.out" | grep -qv "^Restored " || fail "other lines: $(cat "$WORK/r.out")"
grep -qxF "DISK002.IMG is not there." "$WORK/r.err" || fail "no word of the missing image: $(cat "$WORK/r.err")"
[ -s "$WORK/out_gap/readme.txt" ] || fail "a file of another disk is missing"
no_temporary_files "$WORK/out_gap"

# A byte flipped in the data of one file on one image.
mkdir "$WORK/flip"
cp "$WORK/fl"/DISK*.IMG "$WORK/flip/"
flipped=$(python3 - "$WORK/flip" <<'EOF'
import glob, sys
for image in sorted(glob.glob(sys.argv[1] + "/DISK*.IMG")):
    data = bytearray(open(image, "rb").read())
    at = data.find(b"FLIP-ME-FLIP-ME-")
    if at >= 0:
        data[at + 100] ^= 0x01
        open(image, "wb").write(data)
        print(image[-7:-4].lstrip("0"))
        break
EOF
)
[ -n "$flipped" ] || fail "flip-me.txt was not found on an image"
restore "$WORK/out_flip" "$WORK/flip" --manifest "$WORK/m.csv"
status=$?
[ "$status" = 1 ] || fail "a byte flipped: exit status $status"
grep -q "^docs/deep/flip-me.txt, disk $flipped: damaged: its CRC-32 is [0-9a-f]\{8\}, the manifest's [0-9a-f]\{8\}$" \
  "$WORK/r.out" || fail "no line for the damaged file: $(cat "$WORK/r.out")"
[ ! -e "$WORK/out_flip/docs/deep/flip-me.txt" ] || fail "the damaged file was written under its name"
no_temporary_files "$WORK/out_flip"
cmp -s "$WORK/orig/readme.txt" "$WORK/out_flip/readme.txt" || fail "a sound file was not restored"

# A file of the user's in the way stays as it is.
mkdir -p "$WORK/out_mine/docs"
echo "my own notes" >"$WORK/out_mine/docs/empty.txt"
restore "$WORK/out_mine" "$WORK/fl" --manifest "$WORK/m.csv"
status=$?
[ "$status" = 1 ] || fail "a conflicting file: exit status $status"
grep -q "^docs/empty.txt, disk [0-9]*: conflict: a different file of that name is in the folder and stays$" "$WORK/r.out" ||
  fail "no conflict line: $(cat "$WORK/r.out")"
[ "$(cat "$WORK/out_mine/docs/empty.txt")" = "my own notes" ] || fail "the user's file was replaced"

# Data before names: one sync of the file system before the first rename,
# and one after the last for the names; no sync per file or per folder.
if command -v strace >/dev/null; then
  untraced_leaks strace -f -qq -e trace=syncfs,fsync,renameat2,rename,renameat -o "$WORK/trace" \
    "$BIN" --restore "$WORK/out_trace" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" </dev/null >/dev/null 2>&1 ||
    fail "restore under strace"
  python3 - "$WORK/trace" "$(find "$WORK/fl" -name 'DISK*.IMG' | wc -l)" <<'EOF' || fail "the order of syncs and renames: $(grep -E 'sync|rename' "$WORK/trace" | head -20)"
import re, sys
calls = [re.sub(r"^\d+\s+", "", line) for line in open(sys.argv[1])]
names = [c.split("(")[0] for c in calls if c.split("(")[0] in ("syncfs", "fsync", "renameat2", "rename", "renameat")]
assert "rename" not in names and "renameat" not in names, "a rename that may replace"
renames = [k for k, n in enumerate(names) if n == "renameat2"]
assert renames, "no rename"
syncs = [k for k, n in enumerate(names) if n == "syncfs"]
# Every rename has a sync of the file system before it, after the rename before it.
for k in renames:
    assert any(s < k for s in syncs), "a rename before any sync"
last = renames[-1]
assert any(n == "syncfs" for n in names[last + 1:]), "no sync after the last rename"
assert "fsync" not in names, "a sync per file or per folder"
disks = int(sys.argv[2])
assert len(syncs) <= 2 * disks, f"{len(syncs)} syncs for {disks} disks"
assert all("RENAME_NOREPLACE" in c for c in calls if c.startswith("renameat2(")), "a rename without RENAME_NOREPLACE"
EOF
  diff -r "$WORK/orig" "$WORK/out_trace" || fail "the tree restored under strace"
else
  echo "SKIP (part): strace is not installed"
fi
echo "PASS"
