#!/usr/bin/env bash
# The menu's dialogs in an 80 x 25 tmux pane, first by keyboard (item 2's
# input dialog, DELETE from item 5's pick list, the help viewer of item 7),
# then by mouse clicks sent as SGR mouse reports (the pick list's second item,
# a tap that comes with the pointer's move, the input dialog's " Ok ", a click
# outside the viewer).
set -euo pipefail
bin=$(realpath "$1")
E2E_SOCK="spanlet-e2e-dialogs-$$"
E2E_SESSION=e2e
work=$(mktemp -d)
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
row_with_colours() { tmux -L "$E2E_SOCK" capture-pane -p -e -t e2e | sed -n "${1}p"; }
# The row once two looks 50 ms apart agree: never a drawing caught halfway.
settled_row() {
  local now last deadline=$((SECONDS + E2E_WAIT))
  now=$(row_with_colours "$1")
  until [ "$now" = "${last-}" ]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
    last=$now
    now=$(row_with_colours "$1")
  done
  echo "$now"
}
# SGR mouse reports: column and row are 1-based, as on the screen.
move_to() { keys -l $'\e'"[<35;$2;$1M"; }
click() { keys -l $'\e'"[<0;$2;$1M"; keys -l $'\e'"[<0;$2;$1m"; }

tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
  "cd '$work' && '$bin'; echo \$? > '$work/status'; exec sleep 600"
wait_for "license.txt"
keys Escape
wait_for "[9] Quit Program"

# --- keyboard -----------------------------------------------------------------
keys 2
wait_for "Enter SOURCE Directory:"
keys -l 'games\old'
wait_for 'GAMES\OLD'
keys Enter
wait_for '[2] Source Directory           GAMES\OLD'

# The list's top line with its close box, rows 8 to 11 from column 40.
list_top='┌[■]────────┐'
keys 5
wait_for "$list_top"
keys Enter
wait_for "[5] Copy Options               DELETE"

keys 7
wait_for " SPANLET.HLP "
wait_for "SPANLET 2.1s  -  HELP"
keys PageDown
wait_for "[1] Source Drive       The drive the files are copied from."
keys Escape
wait_for "[7] Help"
wait_gone " SPANLET.HLP "

# --- mouse --------------------------------------------------------------------
# Item 5's list: rows 8 to 11 from column 40, DELETE on row 9, NO DELETE on 10.
keys 5
wait_for "$list_top"
before=$(row_with_colours 10)
move_to 10 45
deadline=$((SECONDS + 10))
until [ "$(row_with_colours 10)" != "$before" ]; do
  ((SECONDS < deadline)) || fail "the highlight did not follow the pointer"
  sleep 0.05
done
no_delete_lit=$(settled_row 10) || fail "row 10 did not settle"
click 10 45
wait_for "[5] Copy Options               NO DELETE"

# A press in the same read as the pointer's move onto an item (a touchpad
# tap) chooses that item, not the one highlighted before. The pointer waits
# below the menu, so the list opens on DELETE and Down alone lights NO
# DELETE; the tap is on DELETE.
move_to 25 1
keys 5
wait_for "$list_top"
keys Down
deadline=$((SECONDS + 10))
until [ "$(row_with_colours 10)" = "$no_delete_lit" ]; do
  ((SECONDS < deadline)) || fail "Down did not light NO DELETE"
  sleep 0.05
done
keys -l $'\e[<35;45;9M\e[<0;45;9M\e[<0;45;9m'
wait_for "[5] Copy Options               DELETE"

# Item 4's dialog: columns 25 to 54 from row 6; " Ok " on row 9, columns 28-31.
keys 4
wait_for "Select File Pattern:"
keys -l '*.txt'
wait_for '*.TXT'
click 9 29
wait_for "[4] File Pattern               *.TXT"
wait_gone "Select File Pattern:"

# The viewer covers rows 1 to 23 and columns 1 to 79; row 25 is outside.
keys 7
wait_for " SPANLET.HLP "
click 25 40
wait_gone " SPANLET.HLP "
wait_for "[7] Help"

keys x
wait_for_file "$work/status"
[ "$(cat "$work/status")" = 0 ] || fail "ended with status $(cat "$work/status")"
echo "dialogs.sh: all passed"
