# DOS itself as a reader of the disks the program writes: DOSBox 0.74
# (Debian's dosbox), run headless, for the end-to-end scripts, which source
# this file.
#
#   need_dosbox
#   dos_session OUT [L=PATH]... -- COMMAND...
#
# dos_session runs one DOSBox session: drive L is the image PATH (a regular
# file, mounted as a diskette) or the folder PATH; D: is the folder OUT
# (made when missing), where the commands leave what they print
# (`DIR A:\ > D:\ROOT.TXT`); then each COMMAND runs, in order, and the
# session ends. A batch file runs with CALL (without it, the rest of the
# commands never runs, which the session reports). D:, Y: (the session's
# own) and Z: (DOSBox's) are taken. The session may last DOSBOX_SECONDS
# (20); a mount that fails, a DOSBox that does not start or does not get
# through the commands and exit in time, fails the session: it prints what
# DOSBox printed and returns 1. Its files stay in OUT.dosbox/.
#
# What DOSBox 0.74 does and does not: DIR has no /S (it lists the one
# folder named, silently), so a tree is listed folder by folder, each only
# where it is there (`IF EXIST A:\DOCS\NUL DIR A:\DOCS`); DIR of a folder
# that is not there lists nothing under the parent's heading ("File ...
# not found"). DIR shows an entry's time of creation (directory entry bytes
# 14-17), not of last writing (bytes 22-25), as DD-MM-YYYY and H:MM, 24
# hours. On a folder drive COPY /B A+B A leaves A holding B alone (on an
# image drive, and as COPY /B A+B, it appends).
: "${DOSBOX_SECONDS:=20}"

# Skips the script when there is no DOSBox to run.
need_dosbox() {
  command -v dosbox >/dev/null 2>&1 && return 0
  skip "dosbox is not installed (scripts/install-deps test installs it)"
}

dos_session() {
  local out=$1
  shift
  local dir="$out.dosbox" spec letter path n=0
  local -a mounts=() letters=()
  rm -rf "$dir"
  mkdir -p "$out" "$dir/ctl" "$dir/home" || return 1
  ln -s "$(realpath "$out")" "$dir/out"
  while (($# > 0)) && [ "$1" != -- ]; do
    spec=$1
    shift
    letter=${spec%%=*}
    letter=${letter^^}
    path=${spec#*=}
    if ! [[ $letter =~ ^[A-X]$ ]] || [ "$letter" = D ] || [ "$spec" = "$path" ]; then
      echo "dos_session: $spec is not L=PATH with a free drive letter L"
      return 1
    fi
    [ -e "$path" ] || { echo "dos_session: $path is not there"; return 1; }
    # Short names in the session's folder: DOSBox takes a mount's path
    # relative to where it runs, and a long one makes its command line fail.
    n=$((n + 1))
    ln -s "$(realpath "$path")" "$dir/m$n"
    if [ -d "$path" ]; then
      mounts+=("mount $letter m$n >>Y:\\MOUNTS.TXT")
    else
      mounts+=("imgmount $letter m$n -t floppy >>Y:\\MOUNTS.TXT")
    fi
    letters+=("$letter")
  done
  (($# > 0)) && shift
  {
    cat <<'CONF'
[sdl]
output=surface
[dosbox]
captures=ctl
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
mount y ctl
mount d out >Y:\MOUNTS.TXT
CONF
    ((${#mounts[@]} == 0)) || printf '%s\n' "${mounts[@]}"
    (($# == 0)) || printf '%s\n' "$@"
    echo 'echo end >Y:\END.TXT'
    echo exit
  } >"$dir/dosbox.conf"

  # Its own HOME: no configuration of the user's is read, nothing is left
  # in theirs; no window, no sound.
  local status=0
  (cd "$dir" && HOME="$dir/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -k 2 "$DOSBOX_SECONDS" dosbox -conf dosbox.conf -noconsole) \
    >"$dir/dosbox.log" 2>&1 </dev/null || status=$?

  local why=""
  if ((status == 124 || status == 137)); then
    why="DOSBox did not exit within $DOSBOX_SECONDS s"
    [ -e "$dir/ctl/END.TXT" ] || why+=" nor get through the commands (a batch file run without CALL, a command waiting for a key?)"
  elif ((status != 0)); then
    why="DOSBox ended with status $status"
  elif [ ! -e "$dir/ctl/MOUNTS.TXT" ]; then
    why="DOSBox did not start its commands"
  else
    for letter in D "${letters[@]}"; do
      grep -q "^Drive $letter is mounted as" "$dir/ctl/MOUNTS.TXT" || { why="drive $letter was not mounted"; break; }
    done
    [ -n "$why" ] || [ -e "$dir/ctl/END.TXT" ] || why="DOSBox did not get through the commands"
  fi
  [ -z "$why" ] && return 0
  echo "dos_session: $why"
  echo "its commands:"
  sed -n '/^\[autoexec\]/,$p' "$dir/dosbox.conf" | sed 1d | sed 's/^/| /'
  if [ -e "$dir/ctl/MOUNTS.TXT" ]; then
    echo "its mounts:"
    tr -d '\r' <"$dir/ctl/MOUNTS.TXT" | sed 's/^/| /'
  fi
  echo "what DOSBox printed:"
  sed 's/^/| /' "$dir/dosbox.log"
  echo "in $out: $(ls "$out" | tr '\n' ' ')"
  return 1
}
