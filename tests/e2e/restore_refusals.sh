#!/bin/bash
# What a restore refuses before it reads a disk: each gives one line on
# standard error (a name's control bytes escaped), exit status 2, and
# leaves DIR unmade: a manifest that is missing or none, or holds no run
# --run names, a drive that is not set up, a drive that asks with no
# terminal to ask on, a DIR that is a file, and the options of a run.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v setsid >/dev/null || { echo "SKIP: setsid is not installed"; exit 77; }

mkdir -p "$WORK/fl" "$WORK/fixed"
printf 'name,size\r\nx,1\r\n' >"$WORK/other.csv"
printf 'run,disk,medium,dos_name,source_name,bytes,crc32,result\r\nR,1,DISK001.IMG,A.TXT,a.txt,1,00000001,copied\r\n' \
  >"$WORK/m.csv"
: >"$WORK/a file"
: >"$WORK/$(printf 'esc\033[2Jape')"

# ARGUMENTS... -- EXPECTED: the one line and status 2; DIR ($WORK/out) not made.
refused() {
  local args=() expected
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  expected=$2
  # A session of its own: no terminal to open as /dev/tty.
  setsid -w "$BIN" "${args[@]}" </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt"
  local status=$?
  [ "$status" = 2 ] || fail "${args[*]}: exit status $status ($(cat "$WORK/err.txt"))"
  [ "$(wc -l <"$WORK/err.txt")" = 1 ] || fail "${args[*]}: not one line: $(cat "$WORK/err.txt")"
  [ "$(cat "$WORK/err.txt")" = "$expected" ] || fail "${args[*]}: \"$(cat "$WORK/err.txt")\", not \"$expected\""
  [ ! -s "$WORK/out.txt" ] || fail "${args[*]}: wrote to standard output"
  [ ! -e "$WORK/out" ] || fail "${args[*]}: made DIR"
}

refused --restore "$WORK/out" --drive A=images:"$WORK/fl" --manifest "$WORK/none.csv" -- \
  "spanlet: cannot read the manifest \"$WORK/none.csv\": No such file or directory"
refused --restore "$WORK/out" --drive A=images:"$WORK/fl" --manifest "$WORK/other.csv" -- \
  "spanlet: the manifest \"$WORK/other.csv\" cannot be used: its first line is not a manifest's header"
refused --restore "$WORK/out" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" --run 2 -- \
  "spanlet: the manifest \"$WORK/m.csv\" cannot be used: it holds 1 run, not a run 2"
refused --restore "$WORK/out" --run 2 -- "spanlet: --run picks a run of the manifest: it wants --manifest FILE"
refused --restore "$WORK/out" --from D --manifest "$WORK/m.csv" -- \
  "spanlet: drive D: to restore from is not set up (give it with --drive D=SPEC)"
refused --restore "$WORK/out" --drive A="$WORK/fixed" -- \
  "spanlet: no terminal to ask for the disks on (No such device or address); a changer (images: or folders:) needs none"
refused --restore "$WORK/out" --split -- "spanlet: --restore reads disks back: --split does not go with it"
refused --restore "$WORK/out" --from 7 -- "spanlet: --from wants a drive letter A to Z, not \"7\""
refused --restore "$WORK/out" --drive A=device:/dev/null -- \
  "spanlet: drive A: \"/dev/null\" is not a block device (use images: for image files)"

# DIR itself: a file is no folder, and its name is shown, never sent raw.
for dir in "a file" "$(printf 'esc\033[2Jape')"; do
  setsid -w "$BIN" --restore "$WORK/$dir" --drive A=images:"$WORK/fl" </dev/null >/dev/null 2>"$WORK/err.txt"
  status=$?
  [ "$status" = 2 ] || fail "DIR \"$dir\": exit status $status"
  shown=${dir//$'\033'/\\x1b}
  [ "$(cat "$WORK/err.txt")" = "spanlet: cannot use the folder \"$WORK/$shown\": Not a directory" ] ||
    fail "DIR \"$dir\": $(cat -v "$WORK/err.txt")"
done
echo "PASS"
