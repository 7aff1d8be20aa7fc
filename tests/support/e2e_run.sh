# Helpers for the end-to-end scripts that set up and start whole runs; the
# script sources e2e.sh first and sets E2E_SOCK, E2E_SESSION and BIN.

# Starts the program in the pane, in directory $1, with the further
# arguments as its options; its exit status lands in $1/../status.$E2E_SESSION.
# PREFIX, when set, goes before the program (strace with its options); the
# pid of what runs there is written to $STATUS.pid.
start_spanlet() {
  local dir=$1
  shift
  STATUS="$(dirname "$dir")/status.$E2E_SESSION"
  rm -f "$STATUS" "$STATUS.pid"
  local launcher="$STATUS.sh"
  {
    echo "echo \$\$ >$(printf '%q' "$STATUS.pid")"
    echo "cd $(printf '%q' "$dir") || exit 99"
    echo "export TERM=xterm-256color"
    # A sanitizer build's leak check cannot run under a tracer.
    case "${PREFIX:-}" in
      *strace*) echo 'export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"' ;;
    esac
    printf 'exec %s %q' "${PREFIX:-}" "$BIN"
    printf ' %q' "$@"
    echo
  } >"$launcher"
  # Each run its own server: a new session on a server still going away
  # can fail to start.
  fresh_server
  tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s "$E2E_SESSION" -x 80 -y 25 \
    "bash '$launcher'; echo \$? >'$STATUS'; exec sleep 600"
  wait_for "LICENCE"
  keys Escape
  wait_for "[9] Quit Program"
}

# The exit status of the program once it has ended.
exit_status() {
  wait_for_file "$STATUS"
  cat "$STATUS"
}

# The pid of the program itself, under a PREFIX or not.
program_pid() {
  local pid
  pid=$(cat "$STATUS.pid")
  if [ -n "${PREFIX:-}" ]; then
    local deadline=$((SECONDS + 10)) child=""
    until child=$(pgrep -P "$pid" | head -1) && [ -n "$child" ]; do
      ((SECONDS < deadline)) || fail "no program under $pid"
      sleep 0.05
    done
    pid=$child
  fi
  echo "$pid"
}

# Answers every insert prompt with Enter until the run ends (its completion
# screen shows), for at most $1 seconds (60). A key sent while the prompt
# is still on the screen but no longer asked is dropped by the program.
enter_until_done() {
  local deadline=$((SECONDS + ${1:-60}))
  until screen | grep -qE "Spanlet has completed|Spanlet completed with"; do
    ((SECONDS < deadline)) || fail "the run did not end"
    screen | grep -qF "Insert disk into DESTINATION drive" && keys Enter
    sleep 0.2
  done
}

set_directory() {
  keys 2
  wait_for "Enter SOURCE Directory:"
  keys -l "$1"
  keys Enter
  wait_for "[2] Source Directory           $1"
}

set_pattern() {
  keys 4
  wait_for "Select File Pattern:"
  keys -l "$1"
  keys Enter
  wait_for "[4] File Pattern               $1"
}

# DELETE is the first entry of item 5's list, STANDARD the first of item 6's.
set_delete() {
  keys 5
  wait_for "┌[■]────────┐"
  keys Enter
  wait_for "[5] Copy Options               DELETE"
}

set_standard() {
  keys 6
  wait_for "STANDARD │"
  keys Enter
  wait_for "[6] Disk Options               STANDARD"
}

# Row $1 of the pane.
row() { screen | sed -n "${1}p"; }

# Fails unless the pane shows the text on some row.
expect_text() { screen | grep -qF -- "$1" || fail "the screen does not show \"$1\""; }

# The md5 sums of the files of a directory, by name.
sums() { (cd "$1" && md5sum -- * 2>/dev/null); }

# Gives up at the insert prompt the program shows, or is about to show: Esc
# until it has ended (the prompt drops a key typed before it appears).
give_up_at_prompt() {
  local deadline=$((SECONDS + E2E_WAIT))
  until [ -s "$STATUS" ]; do
    ((SECONDS < deadline)) || fail "the program did not end at the prompt"
    keys Escape
    sleep 0.2
  done
}

# The pane's lines whole (one longer than the pane not cut at its edge),
# without their trailing blanks: once the program has ended, the line it
# leaves under its screen is among them.
closing_lines() { tmux -L "$E2E_SOCK" capture-pane -p -J -t "$E2E_SESSION" | sed 's/ *$//'; }
