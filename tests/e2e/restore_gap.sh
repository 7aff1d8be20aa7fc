#!/bin/bash
# A set on images whose manifest is lost and whose DISK002.IMG is gone (a
# file deleted from the stick): the restore without a manifest reads every
# image there is, names the gap, restores the files of the disks before and
# after it byte for byte, and ends with status 1, never "all restored".
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_gap_$$"
E2E_SESSION=gap
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../support/e2e_restore.sh
source "$SUPPORT/e2e_restore.sh"

SRC=$WORK/src
mkdir -p "$SRC"
for k in 1 2 3 4 5 6 7; do head -c 600000 /dev/urandom >"$SRC/part$k.bin"; done
copy_run_onto_images "$SRC" "$WORK/fl" --manifest "$WORK/m.csv"
last=$(find "$WORK/fl" -name 'DISK*.IMG' | wc -l)
[ "$last" -ge 3 ] || fail "only $last images"
# Which disk each file went to, from the manifest of the run.
python3 - "$WORK/m.csv" >"$WORK/disks" <<'EOF'
import csv, sys
for row in csv.DictReader(open(sys.argv[1], newline="")):
    # The run's own lines (its settings, its end) name no file.
    if row["dos_name"]: print(row["disk"], row["dos_name"], row["source_name"])
EOF
rm "$WORK/fl/DISK002.IMG"

"$BIN" --restore "$WORK/out" --drive A=images:"$WORK/fl" </dev/null >"$WORK/r.out" 2>"$WORK/r.err"
status=$?
[ "$status" = 1 ] || { cat "$WORK/r.out"; fail "restore with a gap: exit status $status"; }
grep -qxF "DISK002.IMG: missing: there is no such disk, though the disks go on to $(printf 'DISK%03d.IMG' "$last")" \
  "$WORK/r.out" || fail "no line for the gap: $(cat "$WORK/r.out")"
grep -q "from $((last - 1)) disks into .*; 1 disk or folder could not be read\.$" "$WORK/r.out" ||
  fail "totals: $(tail -1 "$WORK/r.out")"
while read -r disk dos source; do
  if [ "$disk" = 2 ]; then
    [ ! -e "$WORK/out/$dos" ] || fail "$dos of the missing disk is in the folder"
  else
    cmp -s "$SRC/$source" "$WORK/out/$dos" || fail "$dos of disk $disk was not restored"
  fi
done <"$WORK/disks"
grep -q '^3 ' "$WORK/disks" || fail "no file went to disk 3"
no_temporary_files "$WORK/out"
echo "PASS"
