#!/usr/bin/env bash
# The manual page: groff (and mandoc, where installed) read it without a
# single warning, its synopsis is the program's command line, and it
# describes every option --help names, every drive form and format, every
# manifest column and every exit status.
set -euo pipefail
bin=$(realpath "$1")
root=$(cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.." && pwd)
page=$root/doc/spanlet.1
fail() { echo "FAIL: $*"; exit 1; }

command -v groff >/dev/null || { echo "SKIP: groff is not installed (groff-base)"; exit 77; }

# -ww: every warning groff knows; -z: no output, only the diagnostics.
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"
if command -v mandoc >/dev/null; then
  lint=$(mandoc -T lint "$page" 2>&1) || fail "mandoc finds faults:"$'\n'"$lint"
  [ -z "$lint" ] || fail "mandoc warns:"$'\n'"$lint"
else
  echo "mandoc is not installed: only groff checked the page"
fi

# The page as a reader sees it: plain text, no hyphenation, one long line
# per paragraph so that no phrase is split across lines.
text=$(groff -man -Tutf8 -P-cbou -rLL=400n -rHY=0 "$page" 2>/dev/null)
has() { grep -qF -- "$1" <<<"$text" || fail "the page does not say \"$1\""; }

synopsis=$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$text" | sed '1d;$d' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
want='spanlet [--drive L=SPEC]... [-r|--recursive] [--long-names] [--keep-dates] [--split] [--deep-paths] [--label TEXT] [--verify] [--manifest FILE [--resume]] [--no-mouse] [-h|--help] [--version] spanlet --plan [--drive L=SPEC]... [-r|--recursive] [--long-names] [--split] [--deep-paths] [--label TEXT] spanlet --restore DIR [--from L] [--manifest FILE [--run N]] [--drive L=SPEC]...'
[ "$synopsis" = "$want" ] || fail "the synopsis reads \"$synopsis\", not \"$want\""

# Every option of the command line, and every option the program's own help
# names, has its entry under OPTIONS (a tag line at the section's indent).
described=" $(sed -n '/^OPTIONS/,/^DEFAULTS/p' <<<"$text" | grep -E '^       -' |
  grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | tr '\n' ' ')"
options=$("$bin" --help | grep -oE -- '(^|[ [|])--?[a-z][a-z-]*' | sed 's/^[ [|]//' | sort -u)
[ -n "$options" ] || fail "--help names no option"
for option in $options --drive -r --recursive --long-names --keep-dates --split --deep-paths --label --plan --verify \
  --manifest --resume --no-mouse -h --help --version; do
  [[ "$described" == *" $option "* ]] || fail "OPTIONS has no entry for $option (it has:$described)"
done

for form in DIR mount:DIR 'folders:DIR[:FORMAT]' 'images:DIR[:FORMAT]' 'gotek:DIR[:FORMAT]' device:PATH; do
  has "$form"
done
for format in 360K 720K 1.2M 1.44M 2.88M; do has "$format"; done
# Each section is taken whole before it is searched: grep -q leaves at the
# first match, and under pipefail a writer cut off by it would fail the test.
manifest_entry=$(sed -n '/^       --manifest FILE/,/^       --no-mouse/p' <<<"$text")
for column in run disk medium dos_name source_name bytes crc32 result piece volume modified bad_clusters; do
  grep -qE "^ +$column( |$)" <<<"$manifest_entry" ||
    fail "the manifest column $column is not described"
done
has 'images:floppies/A:1.44M'
has 'images:floppies/B:720K'
has '/usr/share/spanlet'
has 'DISKnnn.IMG'
has 'device:/dev/sdb'
has 'grep'

exits=$(sed -n '/^EXIT STATUS/,/^EXAMPLES/p' <<<"$text" | grep -oE '^       [0-9+n]+ ' | tr -d ' ' | tr '\n' ' ')
[ "$exits" = "0 1 2 3 4 128+n " ] || fail "the exit statuses described are \"$exits\""

see_also=$(sed -n '/^SEE ALSO/,$p' <<<"$text")
for name in 'mtools(1)' 'mkfs.fat(8)' 'fsck.fat(8)'; do
  grep -qF "$name" <<<"$see_also" || fail "SEE ALSO lacks $name"
done
echo "manual page: clean, $(wc -l <<<"$text") lines"
