#!/usr/bin/env bash
# The start-up and the main menu of the built program in an 80 x 25 tmux
# pane: the licence view until Esc, the menu exactly, "x" leaving the menu on
# the screen, "9" clearing it and leaving a sane terminal, the idle CPU time
# at the menu, and the command-line errors.
set -euo pipefail
bin=$(realpath "$1")
# One tmux server per program run: a server still shutting down must never
# take the next run's session.
base="spanlet-e2e-menu-$$"
E2E_SOCK="$base-0"
E2E_SESSION=e2e
work=$(mktemp -d)
cleanup() {
  for s in "$base"-1 "$base"-2; do tmux -L "$s" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

# Starts the program in a fresh pane; when it ends, its exit status and the
# terminal modes land in $work/status.$run and $work/stty.$run.
start() {
  run=$1
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null || true
  E2E_SOCK="$base-$run"
  tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
    "cd '$work' && '$bin'; echo \$? > '$work/status.$run'; stty -a > '$work/stty.$run'; exec sleep 600"
}

# --- start-up: the licence until Esc, then the menu exactly -------------------
start 1
wait_for "license.txt"
wait_for "SPANLET 2.1s  -  LICENCE"
screen | grep -qF "[1] Source Drive" && fail "the menu showed under the licence view"
keys Escape
wait_for "[9] Quit Program"

expected=$work/menu.expected
{
  printf '           ┌─────────┤ Spanlet 2.1s ■ the diskette spanner ├─────────┐\n'
  labels=("[1] Source Drive               C" "" "[2] Source Directory           \\" ""
          "[3] Destination Drive          A" "" "[4] File Pattern               *.*" ""
          "[5] Copy Options               NO DELETE" "" "[6] Disk Options               EXPERT" ""
          "[7] Help" "" "[8] Execute Routine" "" "[9] Quit Program")
  for line in "${labels[@]}"; do printf '           │ %-55s │\n' "$line"; done
  printf '           └─────────────────────────────────────────────────────────┘\n'
} > "$expected"
screen | sed -n '4,22p' | sed 's/ *$//' > "$work/menu.actual"
diff -u "$expected" "$work/menu.actual" || fail "the menu differs"

# --- idle CPU at the menu over 10 seconds -------------------------------------
shell_pid=$(tmux -L "$E2E_SOCK" list-panes -t e2e -F '#{pane_pid}')
pid=$(pgrep -P "$shell_pid" -x "$(basename "$bin" | cut -c1-15)" | head -n 1)
[ -n "$pid" ] || fail "no program process under the pane"
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start_ns=$(date +%s%N)
sleep 10  # the measuring interval itself
after=$(ticks)
elapsed_ns=$(($(date +%s%N) - start_ns))
percent=$(awk -v t=$((after - before)) -v hz="$hz" -v ns="$elapsed_ns" \
  'BEGIN { printf "%.2f", 100 * (t / hz) / (ns / 1e9) }')
echo "idle CPU at the menu: ${percent}% of one core over 10 s"
# The aim is under 1%; a poll that spins instead of waiting shows as tens of
# percent, which is what this bound catches on a loaded machine.
awk -v p="$percent" 'BEGIN { exit !(p < 5.0) }' || fail "idle CPU ${percent}% at the menu"

# --- "x" ends at once and leaves the menu on the screen -----------------------
keys x
wait_for_file "$work/status.1"
[ "$(cat "$work/status.1")" = 0 ] || fail "x ended with status $(cat "$work/status.1")"
screen | sed -n '4,22p' | sed 's/ *$//' > "$work/menu.after"
diff -u "$expected" "$work/menu.after" || fail "x did not leave the menu on the screen"

# --- "9" clears the screen and gives the terminal back sane -------------------
start 2
wait_for "license.txt"
keys Escape
wait_for "[9] Quit Program"
keys 9
wait_for_file "$work/status.2"
[ "$(cat "$work/status.2")" = 0 ] || fail "9 ended with status $(cat "$work/status.2")"
wait_for_file "$work/stty.2"
grep -qE '(^| )icanon( |$)' "$work/stty.2" || fail "icanon is off after 9"
grep -qE '(^| )echo( |$)' "$work/stty.2" || fail "echo is off after 9"
[ -z "$(screen | tr -d ' \n')" ] || fail "9 left text on the screen"

# --- command line -------------------------------------------------------------
"$bin" --help > "$work/help.out" || fail "--help failed"
grep -qF -- "--drive L=SPEC" "$work/help.out" || fail "--help lacks the usage"
grep -qF "images:floppies/A:1.44M" "$work/help.out" || fail "--help lacks the defaults"
"$bin" -h | cmp -s - "$work/help.out" || fail "-h does not print the usage as --help does"
"$bin" --version | grep -q '^Spanlet 2.1s' || fail "--version"
for args in "--bogus" "--drive 1=/tmp" "--drive A=$work/no-such-dir"; do
  set +e
  # shellcheck disable=SC2086
  "$bin" $args > "$work/bad.out" 2> "$work/bad.err" < /dev/null
  status=$?
  set -e
  [ "$status" = 2 ] || fail "'$args' ended with $status, not 2"
  [ "$(wc -l < "$work/bad.err")" = 1 ] || fail "'$args' did not give one line on stderr"
  [ ! -s "$work/bad.out" ] || fail "'$args' wrote to standard output"
done
set +e
"$bin" < /dev/null > "$work/tty.out" 2> "$work/tty.err"
status=$?
set -e
[ "$status" = 2 ] || fail "no terminal ended with $status, not 2"
[ "$(wc -l < "$work/tty.err")" = 1 ] || fail "no terminal did not give one line on stderr"
echo "menu.sh: all passed"
