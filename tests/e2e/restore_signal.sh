#!/bin/bash
# A restore ended by a signal: SIGTERM while a file is being read (the
# image reads slowed down by strace) ends it with 143, and the folder holds
# no temporary file and no file that is not whole; so does SIGINT at a
# question (130). q at the question stops it with 3. SIGKILL leaves its
# temporary files; the next restore into that folder removes them, but not
# one of a program that still runs, and restores every file.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_signal_$$"
E2E_SESSION=restore
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_restore.sh
source "$SUPPORT/e2e_restore.sh"
command -v strace >/dev/null || skip "strace is not installed"

python3 "$SUPPORT/../python/make_set.py" "$WORK/src" "$WORK/fl" "$WORK/m.csv" 4 || fail "making the set"

# Every file that is there is whole; nothing else is.
only_whole_files() {
  no_temporary_files "$1"
  local f
  while IFS= read -r f; do
    cmp -s "$WORK/src/$f" "$1/$f" || fail "$f is not whole"
  done < <(cd "$1" && find . -type f -printf '%P\n')
}

# A restore into $1 whose reads of an image take 150 ms more each (and a
# sanitizer build's leak check, which cannot run under a tracer, is off),
# its output in $2; the tracer's pid in $tracer, the program's in $runner.
start_slow_restore() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq -e trace=pread64 -e inject=pread64:delay_exit=150000 -o /dev/null \
    "$BIN" --restore "$1" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" </dev/null >"$2" 2>"$2.err" &
  tracer=$!
  local deadline=$((SECONDS + 10))
  until runner=$(pgrep -P "$tracer") && [ -n "$runner" ]; do
    ((SECONDS < deadline)) || fail "the restore did not start under strace"
    sleep 0.02
  done
}

# SIGTERM in the middle.
start_slow_restore "$WORK/out" "$WORK/r.out"
# Once the first disk is done, the second one's files are being read.
deadline=$((SECONDS + 30))
until [ -e "$WORK/out/one.txt" ]; do
  ((SECONDS < deadline)) || fail "disk 1 was not restored"
  kill -0 "$runner" 2>/dev/null || fail "the restore ended before the signal: $(cat "$WORK/r.out")"
  sleep 0.02
done
kill -TERM "$runner"
wait "$tracer"
status=$?
[ "$status" = 143 ] || fail "SIGTERM: exit status $status: $(cat "$WORK/r.out")"
grep -q "; stopped by signal 15\.$" "$WORK/r.out" || fail "the totals: $(cat "$WORK/r.out")"
only_whole_files "$WORK/out"
[ ! -e "$WORK/out/three.bin" ] || fail "disk 3 was read after the signal"

# SIGKILL while a file is on its way: its temporary file stays.
start_slow_restore "$WORK/out_kill" "$WORK/k.out"
deadline=$((SECONDS + 30))
until [ -n "$(find "$WORK/out_kill" -name ".spanlet-restore-$runner-*.tmp" 2>/dev/null)" ]; do
  ((SECONDS < deadline)) || fail "the restore wrote no temporary file"
  sleep 0.02
done
kill -KILL "$runner"
{ wait "$tracer"; } 2>/dev/null
left=$(find "$WORK/out_kill" -name ".spanlet-restore-$runner-*.tmp")
[ -n "$left" ] || fail "SIGKILL left no temporary file"
# One of a restore that still runs (a process of the script's, by its pid).
sleep 300 &
live=$!
touch "$WORK/out_kill/.spanlet-restore-$live-1.tmp"
"$BIN" --restore "$WORK/out_kill" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" </dev/null >"$WORK/k2.out" 2>&1
status=$?
[ "$status" = 0 ] || { kill "$live"; fail "the restore after SIGKILL: exit status $status: $(cat "$WORK/k2.out")"; }
[ -e "$WORK/out_kill/.spanlet-restore-$live-1.tmp" ] || { kill "$live"; fail "a live restore's temporary file was removed"; }
kill "$live"
rm "$WORK/out_kill/.spanlet-restore-$live-1.tmp"
only_whole_files "$WORK/out_kill"
[ "$(cd "$WORK/out_kill" && find . -type f | wc -l)" = "$(cd "$WORK/src" && find . -type f | wc -l)" ] ||
  fail "not every file was restored after SIGKILL"
echo "SIGKILL: its temporary files go at the next restore, a live one's stays"

# SIGINT at a question, and q.
for how in INT q; do
  start_restore --restore "$WORK/out_$how" --drive A="$WORK/fl" --manifest "$WORK/m.csv"
  wait_for "Insert disk 1 of 3 (volume 1111-AAAA) into A: and press Enter; s skips it, q stops"
  if [ "$how" = q ]; then
    keys q Enter
    expected=3
  else
    tmux -L "$E2E_SOCK" send-keys -t "$E2E_SESSION" C-c
    expected=130
  fi
  status=$(restore_status)
  [ "$status" = "$expected" ] || fail "$how at the question: exit status $status"
  only_whole_files "$WORK/out_$how"
done
echo "PASS"
