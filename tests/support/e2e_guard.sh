#!/bin/bash
# Runs one end-to-end script so that nothing it starts outlives it, however
# it ends: passing, failing, past its time, or killed (ctest kills a test at
# its timeout with SIGKILL, which no trap sees).
#
#   e2e_guard.sh SECONDS SCRIPT ARGUMENTS...
#
# The script gets a folder of this run's own: its temporary files go there
# (TMPDIR), so do its tmux servers' sockets (TMUX_TMPDIR), and every process
# it starts carries the folder's name in its environment (E2E_GUARD), tmux
# servers and what runs in them included. Once the script has ended, what is
# left of it is undone: the processes that carry the mark, the file systems
# mounted in the folder, the loop devices whose backing file is in it; then
# the folder goes. A watcher in a session of its own, out of reach of a kill
# of this process tree, does the same once this runner has gone.
#
# The script may run SECONDS, not counting the time it waits for the loop
# device lock (need_loop_devices marks that wait); then it fails with the
# panes of its tmux servers shown. A script that passes or skips (status 77,
# passed on as it is) but leaves something behind fails.
set -u

start_of() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null; }

# The processes of the run, as pid:start, the start telling a pid reused
# since from the process it was.
marked() {
  local file pid
  for file in $(grep -lzxF -- "E2E_GUARD=$STATE" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    echo "$pid:$(start_of "$pid")"
  done
}
still() {
  local entry
  for entry in "$@"; do
    [ "$(start_of "${entry%%:*}")" = "${entry#*:}" ] && echo "${entry%%:*}"
  done
}

# TERM to each, then KILL to those still there after 3 s.
end_processes() {
  (($# > 0)) || return 0
  local pid deadline=$((SECONDS + 3))
  for pid in $(still "$@"); do kill -TERM "$pid" 2>/dev/null; done
  while ((SECONDS < deadline)) && [ -n "$(still "$@")" ]; do sleep 0.05; done
  for pid in $(still "$@"); do kill -KILL "$pid" 2>/dev/null; done
}

# The sockets of the live tmux servers in the run's folder.
servers() {
  local sock
  for sock in "$STATE"/tmux-*/*; do
    [ -S "$sock" ] && tmux -S "$sock" list-sessions >/dev/null 2>&1 && echo "$sock"
  done
}

# Every pane of every server, as the user would have seen it last.
show_panes() {
  local sock pane
  for sock in $(servers); do
    for pane in $(tmux -S "$sock" list-panes -a -F '#{session_name}:#{window_index}.#{pane_index}' 2>/dev/null); do
      echo "pane $pane of tmux server $(basename "$sock"):"
      tmux -S "$sock" capture-pane -p -t "$pane" 2>/dev/null | sed 's/^/| /'
    done
  done
}

mounts() { findmnt -rn -o TARGET | grep -F "$REAL/"; }
loops() {
  local device file
  while read -r device file; do
    case $file in "$REAL"/*) echo "$device $file" ;; esac
  done < <(losetup -l -n -O NAME,BACK-FILE 2>/dev/null)
}

# What is left of the run, one line a thing.
leftovers() {
  local entry
  for entry in $(marked); do
    echo "process ${entry%%:*}: $(tr '\0' ' ' 2>/dev/null <"/proc/${entry%%:*}/cmdline")"
  done
  servers | sed 's#.*/#tmux server #'
  mounts | sed 's/^/a file system mounted on /'
  loops | sed 's/^/loop device /'
}

# Undoes what is left of the run, and removes its folder.
undo() {
  [ -d "$STATE" ] || return 0
  local sock target device file
  for sock in $(servers); do tmux -S "$sock" kill-server 2>/dev/null; done
  end_processes $(marked)
  # Loop devices first: one whose file lies in a mount of the run keeps it
  # busy, and once that is unmounted lazily the device names a file outside
  # the folder, where nothing here would find it.
  while read -r device file; do losetup -d "$device" 2>/dev/null; done < <(loops)
  # Innermost first: nothing mounted on top keeps a mount busy.
  for target in $(mounts | sort -r); do umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null; done
  rm -rf "$STATE"
}

if [ "${1:-}" = --watch ]; then
  STATE=$2
  REAL=$(realpath "$STATE")
  tail -s 0.2 --pid="$3" -f /dev/null
  undo
  exit 0
fi

BUDGET=$1
shift
STATE=$(mktemp -d "${TMPDIR:-/tmp}/spanlet_e2e.XXXXXX") || exit 1
REAL=$(realpath "$STATE")
# Other users may need to reach files of the script (a program run as
# nobody): this folder lets them pass; the script's own folders decide.
chmod 755 "$STATE"
mkdir -m 1777 "$STATE/tmp"
setsid -f bash "${BASH_SOURCE[0]}" --watch "$STATE" "$$" </dev/null >/dev/null 2>&1

TMPDIR=$STATE/tmp TMUX_TMPDIR=$STATE E2E_GUARD=$STATE bash "$@" </dev/null &
SCRIPT=$!
# A TERM or INT to the runner (ctest's --stop-time, a Ctrl+C) ends the
# script the same way, and what it leaves is undone below.
trap 'kill -TERM "$SCRIPT" 2>/dev/null' TERM INT HUP

# The script's time runs while it is not waiting for the loop device lock.
used=0 last=${EPOCHREALTIME//[.,]/} timed_out=""
while kill -0 "$SCRIPT" 2>/dev/null; do
  sleep 0.2
  now=${EPOCHREALTIME//[.,]/}
  [ -e "$STATE/waiting_for_lock" ] || used=$((used + now - last))
  last=$now
  if ((used > BUDGET * 1000000)); then
    timed_out=yes
    break
  fi
done
if [ -n "$timed_out" ]; then
  echo "FAIL: still running after $BUDGET s"
  show_panes
  # Its own cleanup goes first, for a few seconds.
  kill -TERM "$SCRIPT" 2>/dev/null
  deadline=$((SECONDS + 5))
  while kill -0 "$SCRIPT" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  status=1
else
  wait "$SCRIPT"
  status=$?
fi
# A script that passed or skipped has ended all it started; allow what it
# ended a moment to go away.
if [ "$status" = 0 ] || [ "$status" = 77 ]; then
  deadline=$((SECONDS + 3))
  while left=$(leftovers) && [ -n "$left" ] && ((SECONDS < deadline)); do sleep 0.1; done
  if [ -n "$left" ]; then
    echo "$left" | sed 's/^/left behind: /'
    echo "FAIL: the script left these behind"
    status=1
  fi
fi
undo
exit "$status"
