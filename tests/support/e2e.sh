# Helpers for the end-to-end scripts, which source this file. The script sets
# E2E_SOCK (its own tmux socket) and E2E_SESSION (the session the program runs
# in), and may set E2E_WAIT, the default seconds a wait lasts (10).
: "${E2E_WAIT:=10}"

screen() { tmux -L "$E2E_SOCK" capture-pane -p -t "$E2E_SESSION"; }

# Ends the script, showing the pane as it was.
fail() {
  echo "FAIL: $*"
  tmux -L "$E2E_SOCK" capture-pane -p -t "$E2E_SESSION" 2>/dev/null | sed 's/^/| /' || true
  exit 1
}

# Polls the pane until the text shows, for at most $2 seconds.
wait_for() {
  local deadline=$((SECONDS + ${2:-$E2E_WAIT}))
  until screen | grep -qF -- "$1"; do
    ((SECONDS < deadline)) || fail "\"$1\" did not appear"
    sleep 0.05
  done
}

# Polls the pane until the text has gone, for at most $2 seconds.
wait_gone() {
  local deadline=$((SECONDS + ${2:-$E2E_WAIT}))
  while screen | grep -qF -- "$1"; do
    ((SECONDS < deadline)) || fail "\"$1\" did not go away"
    sleep 0.05
  done
}

# Polls until the file is there and not empty, for at most $2 seconds.
wait_for_file() {
  local deadline=$((SECONDS + ${2:-$E2E_WAIT}))
  until [ -s "$1" ]; do
    ((SECONDS < deadline)) || fail "$1 was not written"
    sleep 0.05
  done
}

keys() { tmux -L "$E2E_SOCK" send-keys -t "$E2E_SESSION" "$@"; }

# Moves to a tmux server of its own before the next session is started: the
# one before is ended and never used again, since a new session on a server
# that is still going away can fail to start (and take the run with it).
fresh_server() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null || true
  : "${E2E_SOCK_BASE:=$E2E_SOCK}"
  E2E_RUNS=$((${E2E_RUNS:-0} + 1))
  E2E_SOCK="${E2E_SOCK_BASE}_$E2E_RUNS"
}
