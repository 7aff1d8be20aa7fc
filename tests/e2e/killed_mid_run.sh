#!/bin/bash
# A device test killed in the middle of its run leaves nothing behind, so the
# next device test on the machine can go on: not its tmux server, not the
# program it ran (under strace), not its loop device, not the loop device
# lock. The test that is killed is one that hangs at the insert prompt
# (tests/e2e/inner/hung_device_test.sh). Three ways it ends:
# - as ctest ends a test at its timeout: the guard that runs it and all the
#   guard's descendants are stopped and killed with SIGKILL;
# - a TERM to the script, the guard still there;
# - a TERM to the script run on its own, without a guard: its own cleanup.
# While it runs, only the lock's own holder has the lock file open; each
# time, within 10 s no process of the killed run is left, no loop device with
# its image, no lock held by one of its processes.
set -u
BIN=$(realpath "$1")
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
GUARD=$HERE/../support/e2e_guard.sh
HUNG=$HERE/inner/hung_device_test.sh
LOCK=/tmp/spanlet_e2e_loop.lock
WORK=$(mktemp -d)
E2E_SOCK="spanlet_killed_mid_run_$$"
E2E_SESSION=none
TOKEN=""
cleanup() {
  [ -n "$TOKEN" ] && for pid in $(probed "$TOKEN"); do kill -KILL "$pid" 2>/dev/null; done
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../support/e2e.sh
source "$HERE/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$HERE/../support/loop.sh"
# The pane of fail() is that of the killed run, which is gone.
fail() {
  echo "FAIL: $*"
  [ -f "$WORK/log" ] && sed 's/^/| /' "$WORK/log"
  exit 1
}
can_use_loop_devices
command -v flock >/dev/null || skip "flock is not installed (util-linux)"

# The pids of the processes whose environment holds the token.
probed() {
  local file pid
  for file in $(grep -lzxF -- "E2E_KILL_PROBE=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    echo "${pid%/environ}"
  done
}
tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
# The pids that have the lock file open: a lock taken with flock stays
# while any process holds the descriptor it was taken on.
lock_holders() {
  find /proc/[0-9]*/fd -lname "$LOCK" 2>/dev/null | cut -d/ -f3 | sort -u
}
# Polls until the killed run's log names its WORK; the time the run waits
# for the loop device lock (another run may hold it) is not counted.
wait_mid_run() {
  local ticks=0
  until grep -q '^WORK=' "$WORK/log"; do
    if ! kill -0 "$1" 2>/dev/null; then
      grep -q '^SKIP: ' "$WORK/log" && skip "$HOW: $(sed -n 's/^SKIP: //p' "$WORK/log")"
      fail "$HOW: the run ended before it was killed"
    fi
    if compgen -G "${TMPDIR:-/tmp}/spanlet_e2e.*/waiting_for_lock" >/dev/null || [ -e "${E2E_GUARD:-/none}/waiting_for_lock" ]; then
      [ -n "${E2E_GUARD:-}" ] && : >"$E2E_GUARD/waiting_for_lock"
    else
      [ -n "${E2E_GUARD:-}" ] && rm -f "$E2E_GUARD/waiting_for_lock"
      ((ticks++ < 1200)) || fail "$HOW: the run never reached the insert prompt"
    fi
    sleep 0.05
  done
  [ -n "${E2E_GUARD:-}" ] && rm -f "$E2E_GUARD/waiting_for_lock"
  KILLED_WORK=$(sed -n 's/^WORK=//p' "$WORK/log")
}

# Each run waits at most 60 s for the lock (another run on the machine may
# hold it), three of them within the one wait ctest allows for.
for HOW in ctest term term-alone; do
  TOKEN="killed_${HOW}_$$"
  : >"$WORK/log"
  if [ "$HOW" = term-alone ]; then
    E2E_LOCK_WAIT=60 E2E_KILL_PROBE=$TOKEN bash "$HUNG" "$BIN" >"$WORK/log" 2>&1 &
  else
    E2E_LOCK_WAIT=60 E2E_KILL_PROBE=$TOKEN bash "$GUARD" 300 "$HUNG" "$BIN" >"$WORK/log" 2>&1 &
  fi
  top=$!
  wait_mid_run "$top"
  before=$(probed "$TOKEN" | tr '\n' ' ')
  # The lock is held by one process of the run, its holder, and by nothing
  # the script started: not tmux, not the program.
  holders=$(lock_holders | grep -xF -f <(tr ' ' '\n' <<<"$before" | grep .))
  [ -n "$holders" ] || fail "$HOW: no process of the run holds the loop device lock"
  [ "$(wc -l <<<"$holders")" = 1 ] && [[ "$(tr '\0' ' ' 2>/dev/null <"/proc/$holders/cmdline")" == "tail "* ]] ||
    fail "$HOW: the lock is held by $(for pid in $holders; do tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline"; echo; done)"
  KILLED_REAL=$(realpath "$KILLED_WORK")/
  loops_of_run() { losetup -l -n -O NAME,BACK-FILE | awk -v dir="$KILLED_REAL" 'index($2, dir) == 1'; }
  [ -n "$(loops_of_run)" ] || fail "$HOW: the run has no loop device"
  case $HOW in
    ctest)
      pids=$(tree "$top")
      for pid in $pids; do kill -STOP "$pid" 2>/dev/null; done
      for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
      ;;
    term)
      script=$(for pid in $(pgrep -P "$top"); do grep -qF hung_device_test "/proc/$pid/cmdline" 2>/dev/null && echo "$pid"; done)
      [ -n "$script" ] || fail "$HOW: no script under the guard"
      kill -TERM "$script"
      ;;
    term-alone) kill -TERM "$top" ;;
  esac
  wait "$top" 2>/dev/null
  killed_at=$EPOCHREALTIME
  deadline=$((SECONDS + 10))
  while :; do
    left=$(
      for pid in $(probed "$TOKEN"); do echo "process $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"; done
      loops_of_run | sed 's/^/loop device /'
      for pid in $(lock_holders); do [[ " $before " == *" $pid "* ]] && echo "the lock, held for pid $pid"; done
      [ -e "$KILLED_WORK" ] && echo "its folder $KILLED_WORK"
    )
    [ -z "$left" ] && break
    ((SECONDS < deadline)) || fail "$HOW: 10 s after the kill these are left: $left"
    sleep 0.05
  done
  echo "$HOW: nothing left $(bc <<<"$EPOCHREALTIME - $killed_at" | sed 's/^\./0./' | cut -c1-4) s after the kill"
done
TOKEN=""
echo "PASS"
