#!/bin/bash
# Ctrl+Z from an interactive shell: the program gives the terminal back
# (the shell says it stopped and takes commands), and fg brings it back
# whole, repainted over whatever the shell left, at the menu and at the
# insert-disk prompt of a run, which then copies its files as always.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_suspend_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

SRC=$WORK/src
mkdir -p "$SRC"
for f in a b c; do head -c $((RANDOM % 9000 + 1000)) /dev/urandom >"$SRC/$f.dat"; done

tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && env -i PATH='$PATH' TERM=xterm-256color HOME='$WORK' PS1='shell> ' bash --norc --noprofile -i"
wait_for "shell>"
# The program alone on its command line: a list would go on to its next
# command when the program stops.
tmux -L "$E2E_SOCK" send-keys -t run "'$BIN' --drive A=images:$WORK/A" Enter
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"

# Stopped and continued: the shell clears the screen meanwhile.
stop_and_continue() {
  local shown=$1
  keys C-z
  wait_for "Stopped"
  wait_for "shell>"
  tmux -L "$E2E_SOCK" send-keys -t run "clear" Enter
  wait_gone "$shown"
  tmux -L "$E2E_SOCK" send-keys -t run "fg" Enter
  wait_for "$shown"
  screen | grep -qF "shell>" && fail "the shell's prompt is still on the screen: $(screen)"
  return 0
}

stop_and_continue "Execute Routine"
for text in "Spanlet 2.1s" "[1] Source Drive" "[9] Quit Program"; do
  screen | grep -qF "$text" || fail "'$text' is not on the screen after fg: $(screen)"
done
keys 8
wait_for "Insert disk into DESTINATION drive"
stop_and_continue "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
wait_for "shell>"
# $? after fg is the job's own status.
tmux -L "$E2E_SOCK" send-keys -t run "echo \"status \$?\" >'$WORK/status'" Enter
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = "status 0" ] || fail "exit $(cat "$WORK/status")"
image_holds "$WORK/A/DISK001.IMG" "$SRC" a.dat b.dat c.dat
echo "PASS"
