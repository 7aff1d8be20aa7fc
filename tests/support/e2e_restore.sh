# Helpers for the end-to-end scripts of the restore; sourced after e2e.sh
# (and e2e_run.sh for copy_run_onto_images).

# A whole copy run of folder $1 onto images in $2 with the options after
# them; it must end with every file copied.
copy_run_onto_images() {
  local src=$1 images=$2
  shift 2
  start_spanlet "$src" --drive A=images:"$images" "$@"
  keys 8
  answer_prompts "Spanlet has completed|Spanlet completed with" 60
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "the copy run's exit status $(exit_status)"
}

# Starts a restore in the pane (a terminal it asks on), with the arguments
# given; its exit status lands in $RESTORE_STATUS, its standard output in
# $RESTORE_OUT. PREFIX, when set, goes before the program.
start_restore() {
  RESTORE_STATUS=$WORK/restore.status
  RESTORE_OUT=$WORK/restore.out
  rm -f "$RESTORE_STATUS" "$RESTORE_OUT"
  local launcher=$WORK/restore.sh
  {
    # A sanitizer build's leak check cannot run under a tracer.
    case "${PREFIX:-}" in
      *strace*) echo 'export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"' ;;
    esac
    printf 'exec %s %q' "${PREFIX:-}" "$BIN"
    printf ' %q' "$@"
    printf ' >%q\n' "$RESTORE_OUT"
  } >"$launcher"
  fresh_server
  tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s "$E2E_SESSION" -x 100 -y 30 \
    "bash '$launcher'; echo \$? >'$RESTORE_STATUS'; exec sleep 600"
}

# The restore's exit status once it has ended.
restore_status() {
  wait_for_file "$RESTORE_STATUS"
  cat "$RESTORE_STATUS"
}

# Every file below $1 with its time of last writing in seconds, by path.
file_dates() { (cd "$1" && find . -type f -printf '%P %Ts\n' | LC_ALL=C sort); }

# The environment of a program run under strace: a sanitizer build's leak
# check cannot run under a tracer.
untraced_leaks() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"; }

# Fails when a folder tree holds a temporary file of a restore.
no_temporary_files() {
  local left
  left=$(find "$1" -name '.spanlet-restore-*' | head -3)
  [ -z "$left" ] || fail "temporary files left in $1: $left"
}

# Polls the pane until the text shows on $2 rows (a question asked again).
wait_for_rows() {
  local deadline=$((SECONDS + ${3:-$E2E_WAIT}))
  until [ "$(screen | grep -cF -- "$1")" -ge "$2" ]; do
    ((SECONDS < deadline)) || fail "\"$1\" did not appear $2 times"
    sleep 0.05
  done
}
