#!/bin/bash
# A set for a USB floppy emulator: a run onto gotek:DIR:720K writes its
# disks as DSKA0000.IMG, DSKA0001.IMG (the emulator's indexed mode), no
# DISKnnn.IMG among them, each fsck-clean; the manifest names them so; and
# a restore from gotek:DIR with that manifest reads them back, in order,
# without asking for a disk.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_gotek_$$"
E2E_SESSION=gotek
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

SRC=$WORK/src
mkdir -p "$SRC"
for n in 1 2 3; do head -c 300000 /dev/urandom >"$SRC/part$n.dat"; done

start_spanlet "$SRC" --drive A=gotek:"$WORK/stick:720K" --manifest "$WORK/set.csv"
keys 8
k=0
while :; do
  deadline=$((SECONDS + E2E_WAIT))
  until screen | grep -qE "Insert disk into DESTINATION drive|Spanlet has completed|Spanlet completed with"; do
    ((SECONDS < deadline)) || fail "neither a prompt nor the end"
    sleep 0.05
  done
  screen | grep -qF "Insert disk into DESTINATION drive" || break
  keys Enter
  wait_for_file "$(printf '%s/stick/DSKA%04d.IMG' "$WORK" "$k")"
  k=$((k + 1))
done
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
[ "$(ls "$WORK/stick" | tr '\n' ' ')" = "DSKA0000.IMG DSKA0001.IMG " ] || fail "the stick's folder: $(ls -a "$WORK/stick")"
for img in "$WORK"/stick/*.IMG; do
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
done
python3 - "$WORK/set.csv" <<'EOF' || fail "the manifest's media"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
media = sorted({(r["disk"], r["medium"]) for r in rows if r["dos_name"]})
want = [("1", "DSKA0000.IMG"), ("2", "DSKA0001.IMG")]
if media != want:
    print("the manifest names", media, "not", want)
    sys.exit(1)
EOF

"$BIN" --restore "$WORK/back" --drive A=gotek:"$WORK/stick:720K" --manifest "$WORK/set.csv" </dev/null \
  >"$WORK/r.out" 2>"$WORK/r.err" || { cat "$WORK/r.out" "$WORK/r.err"; fail "the restore: status $?"; }
diff -r "$SRC" "$WORK/back" || fail "the restored folder differs from the source"
echo "PASS"
