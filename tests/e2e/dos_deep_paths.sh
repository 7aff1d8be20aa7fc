#!/bin/bash
# How deep DOS reaches: a tree whose files lie 63, 64 and 65 characters
# after the drive (\DIRNAME1\...\DIRNAME6\NAME.EXT). The plan leaves the
# one at 65 out, "not copied, deeper than DOS reaches", with status 1, and
# so does the run (the completion lists it, status 1): the image holds the
# others only, and DOS (DOSBox) opens the file at 64 by its path. With
# --deep-paths a second run copies all three.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_dos_deep_$$"
E2E_SESSION=deep
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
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
DEEP=dirname1/dirname2/dirname3/dirname4/dirname5/dirname6
DOS_DEEP='\DIRNAME1\DIRNAME2\DIRNAME3\DIRNAME4\DIRNAME5\DIRNAME6'
mkdir -p "$SRC/$DEEP"
for name in abcde.tx abcdef.tx abcdefg.tx; do head -c 2000 /dev/urandom >"$SRC/$DEEP/$name"; done
[ "${#DOS_DEEP}" = 54 ] || fail "the folders' path is ${#DOS_DEEP} characters"

# The plan, as the run will do it.
(cd "$SRC" && "$BIN" --plan -r --drive A=images:"$WORK/planned") >"$WORK/plan.txt"
status=$?
[ "$status" = 1 ] || fail "the plan's status is $status: $(cat "$WORK/plan.txt")"
grep -qF "  ${DOS_DEEP:1}\\ABCDEFG.TX  not copied, deeper than DOS reaches" "$WORK/plan.txt" ||
  fail "the plan does not leave ABCDEFG.TX out: $(cat "$WORK/plan.txt")"
grep -qF "ABCDEF.TX  " "$WORK/plan.txt" || fail "the plan does not take ABCDEF.TX: $(cat "$WORK/plan.txt")"
[ ! -e "$WORK/planned" ] || fail "the plan touched a disk"

start_spanlet "$SRC" --drive A=images:"$WORK/fl" -r
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet completed with"
expect_text "not copied, deeper than DOS reaches"
[ "$(exit_status)" = 1 ] || fail "exit status $(exit_status)"
on_disk=$(mdir -/ -b -i "$WORK/fl/DISK001.IMG" :: | grep -v '/$' | sed 's#.*/##' | sort | tr '\n' ' ')
[ "$on_disk" = "ABCDE.TX ABCDEF.TX " ] || fail "the image holds: $on_disk"

start_spanlet "$SRC" --drive A=images:"$WORK/deep" -r --deep-paths
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status) with --deep-paths"
on_disk=$(mdir -/ -b -i "$WORK/deep/DISK001.IMG" :: | grep -v '/$' | sed 's#.*/##' | sort | tr '\n' ' ')
[ "$on_disk" = "ABCDE.TX ABCDEF.TX ABCDEFG.TX " ] || fail "with --deep-paths the image holds: $on_disk"

dos_session "$WORK/dos" A="$WORK/fl/DISK001.IMG" -- \
  "COPY A:$DOS_DEEP\\ABCDEF.TX D:\\AT64.TX >D:\\COPY.TXT" || fail "the DOS session"
cmp "$WORK/dos/AT64.TX" "$SRC/$DEEP/abcdef.tx" ||
  fail "DOS did not open the file at 64 characters: $(tr -d '\r' <"$WORK/dos/COPY.TXT")"
echo "PASS"
