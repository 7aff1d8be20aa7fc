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

# Ends the script as skipped, with the reason: status 77, which ctest shows
# as a skip (SKIP_RETURN_CODE in CMakeLists.txt), not as a pass. A script
# that does not source this file ends so too: echo "SKIP: ..."; exit 77.
skip() {
  echo "SKIP: $*"
  exit 77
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

# Answers each insert-disk prompt of a run with Enter until the screen
# shows $1 (an extended regular expression), waiting at most $2 seconds for
# each prompt or the end. A prompt is known by the files
# left to copy under it (none, over the menu, at the first), so one still on
# the screen after its Enter, while the program takes the disk, is never
# answered twice. Nothing waits for a prompt to go: a quick disk can bring
# the next one before a look at a busy machine's pane saw it gone. Each disk
# takes an item (a file or a piece), so each prompt shows fewer left; a run
# whose disk is refused and asked for again answers its prompts itself.
answer_prompts() {
  local deadline=$((SECONDS + ${2:-$E2E_WAIT})) answered="(none yet)" shown left
  while :; do
    shown=$(screen)
    grep -qE -- "$1" <<<"$shown" && return 0
    if grep -qF "Insert disk into DESTINATION drive" <<<"$shown"; then
      left=$(grep -o "Files left to copy - *[0-9,]*" <<<"$shown")
      if [ "$left" != "$answered" ]; then
        keys Enter
        answered=$left
        deadline=$((SECONDS + ${2:-$E2E_WAIT}))
      fi
    fi
    ((SECONDS < deadline)) || fail "\"$1\" did not appear (the last prompt answered: ${answered:-the first})"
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

# A copy of the program for a script that runs it as another user (setpriv
# --reuid=$1 --regid=$2), who may not reach the build: a clone in a home
# folder of mode 0700 is its owner's alone. The copy is laid out as an
# install (bin/spanlet, the texts in share/spanlet/) in folder $3, made in a
# folder of the script's that the other user may enter. Sets USER_BIN to the
# copy; returns 1, with the reason in USER_BIN, if the user cannot run it.
program_for_user() {
  local uid=$1 gid=$2 dir=$3 data
  data="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../data"
  USER_BIN=$dir/bin/spanlet
  mkdir -p "$dir/bin" "$dir/share/spanlet" &&
    cp "$BIN" "$USER_BIN" &&
    cp "$data/SPANLET.HLP" "$data/license.txt" "$dir/share/spanlet/" &&
    chmod -R a+rX "$dir" || fail "could not copy the program to $dir"
  # The shell finds the program and its texts as the user does.
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    sh -c '"$1" --version && test -r "$2"' sh "$USER_BIN" "$dir/share/spanlet/license.txt" >/dev/null 2>&1 && return 0
  USER_BIN="user $uid cannot run the program even from $dir (a folder above it closed to others?)"
  return 1
}

# For a script that runs the program as nobody: skips without setpriv or
# the user; sets USER_ID, GROUP_ID, AS_USER (the command prefix) and BIN
# to a copy of the program in $WORK/program that nobody can run ($WORK is
# opened to others for it).
become_nobody() {
  command -v setpriv >/dev/null || skip "setpriv is not installed (util-linux)"
  USER_ID=$(id -u nobody 2>/dev/null) || skip "no user nobody"
  GROUP_ID=$(id -g nobody)
  AS_USER=(setpriv --reuid="$USER_ID" --regid="$GROUP_ID" --clear-groups)
  chmod 755 "$WORK"
  program_for_user "$USER_ID" "$GROUP_ID" "$WORK/program" || skip "$USER_BIN"
  BIN=$USER_BIN
}

# Image $1 is fsck-clean and holds each file named after it from folder
# $2 (as its upper-case name, in the root) byte for byte.
image_holds() {
  local img=$1 src=$2 name
  shift 2
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
  for name in "$@"; do
    mcopy -n -i "$img" "::${name^^}" "$WORK/back" && cmp -s "$WORK/back" "$src/$name" ||
      fail "${name^^} on $img is not $src/$name"
  done
}

# Counts the terminal bells of the program's session in file $1 from now
# on (a line each), as tmux's alert-bell hook sees them; bells() reads the
# count.
watch_bells() {
  BELLS=$1
  : >"$BELLS"
  tmux -L "$E2E_SOCK" set-hook -t "$E2E_SESSION" alert-bell "run-shell 'echo bell >>$(printf '%q' "$BELLS")'"
}
bells() { wc -l <"$BELLS"; }

# Polls until the program's session has rung the bell $1 times in all.
wait_for_bells() {
  local deadline=$((SECONDS + ${2:-$E2E_WAIT}))
  until (($(bells) >= $1)); do
    ((SECONDS < deadline)) || fail "$1 bells did not come ($(bells))"
    sleep 0.05
  done
}
