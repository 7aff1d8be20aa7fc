#!/bin/bash
# The dates DOS shows (DOSBox's DIR): an entry's time of creation, bytes
# 14-17 of its directory entry, and not its time of last writing (22-25),
# shown on an image of mtools' whose two fields are set apart. A run with
# --keep-dates onto images, and one onto folder disks (which DOS mounts as
# a folder drive): DOS lists their copies as it lists the same files put
# there by mcopy -m, which dates both fields, each with its source's date
# and time, and each folder (and its "." on the image) with its source
# folder's.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_dos_dates_$$"
E2E_SESSION=dates
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
export TZ=XST-5:30
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
RIG="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../rigs/dosbox"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../rigs/dosbox/dosbox.sh
source "$RIG/dosbox.sh"
need_dosbox

SRC=$WORK/src
mkdir -p "$SRC/docs"
echo "old" >"$SRC/old.txt"
head -c 3000 /dev/urandom >"$SRC/new.dat"
head -c 700 /dev/urandom >"$SRC/docs/deep.txt"
touch -d '2001-02-03 04:05:06' "$SRC/old.txt"
touch -d '2019-12-31 23:59:58' "$SRC/new.dat"
touch -d '1995-07-08 19:10:12' "$SRC/docs/deep.txt"
touch -d '1990-01-02 03:04:05' "$SRC/docs"

# The same files by mtools, dated by mcopy -m.
mformat -C -f 1440 -i "$WORK/mcopy.img" :: && mmd -i "$WORK/mcopy.img" ::DOCS &&
  mcopy -m -i "$WORK/mcopy.img" "$SRC/old.txt" "$SRC/new.dat" :: &&
  mcopy -m -i "$WORK/mcopy.img" "$SRC/docs/deep.txt" ::DOCS || fail "the image of mtools"
# One file whose times of creation and of last writing differ.
mformat -C -f 1440 -i "$WORK/apart.img" :: && mcopy -m -i "$WORK/apart.img" "$SRC/old.txt" ::APART.TXT ||
  fail "the image of two times"
python3 - "$WORK/apart.img" <<'EOF' || fail "setting the times apart"
import struct, sys
with open(sys.argv[1], "r+b") as img:
    root = 19 * 512                              # a 1.44M image's root directory
    img.seek(root)
    assert img.read(11) == b"APART   TXT"
    img.seek(root + 14)                          # created 1999-11-22 11:22:00
    img.write(struct.pack("<HH", 11 << 11 | 22 << 5, (1999 - 1980) << 9 | 11 << 5 | 22))
    img.seek(root + 22)                          # last written 2005-06-07 08:09:10
    img.write(struct.pack("<HH", 8 << 11 | 9 << 5 | 5, (2005 - 1980) << 9 | 6 << 5 | 7))
EOF

for form in images folders; do
  start_spanlet "$SRC" --drive A=$form:"$WORK/$form" -r --keep-dates
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "exit status $(exit_status) onto $form"
done
[ "$(stat -c %Y "$SRC/docs")" = "$(date -d '1990-01-02 03:04:05' +%s)" ] || fail "the run changed its source folder's date"

dos_session "$WORK/dos" A="$WORK/images/DISK001.IMG" B="$WORK/mcopy.img" E="$WORK/apart.img" \
  F="$WORK/folders/DISK001" -- \
  'DIR A:\ >D:\RUN.TXT' 'DIR A:\DOCS >>D:\RUN.TXT' \
  'DIR F:\ >D:\FOLDERS.TXT' 'DIR F:\DOCS >>D:\FOLDERS.TXT' \
  'DIR B:\ >D:\MCOPY.TXT' 'DIR B:\DOCS >>D:\MCOPY.TXT' \
  'DIR E:\ >D:\APART.TXT' || fail "the DOS session"

files() { python3 "$RIG/dos_dir.py" --files "$WORK/dos/$1" | cut -c4-; }
apart=$(files APART.TXT) || fail "DOS's listing of the image of two times"
[ "$apart" = "$(printf 'APART.TXT\t4\t1999-11-22\t11:22')" ] ||
  fail "DOS does not show the time of creation: $apart"
mcopy_files=$(files MCOPY.TXT) || fail "DOS's listing of the image of mtools"
expected=$(printf '%s\t%s\t%s\t%s\n' OLD.TXT 4 2001-02-03 04:05 NEW.DAT 3000 2019-12-31 23:59 \
  'DOCS\DEEP.TXT' 700 1995-07-08 19:10)
[ "$(sort <<<"$mcopy_files")" = "$(sort <<<"$expected")" ] || fail "DOS lists mcopy -m's files as: $mcopy_files"
for listing in RUN.TXT FOLDERS.TXT; do
  run_files=$(files $listing) || fail "DOS's listing $listing"
  [ "$(sort <<<"$run_files")" = "$(sort <<<"$expected")" ] || fail "DOS lists the run's files ($listing) as: $run_files"
done
folder() { python3 "$RIG/dos_dir.py" "$WORK/dos/$1" | grep -F "$2"$'\t' | cut -f3,4; }
for at in 'A:\DOCS' 'A:\DOCS\.' 'F:\DOCS'; do
  listing=RUN.TXT
  [ "${at:0:1}" = F ] && listing=FOLDERS.TXT
  [ "$(folder $listing "$at")" = "$(printf '1990-01-02\t03:04')" ] ||
    fail "DOS shows $at dated $(folder $listing "$at"): $(python3 "$RIG/dos_dir.py" "$WORK/dos/$listing")"
done
echo "PASS"
